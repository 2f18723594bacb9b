#include "corvanite/backend/reply_rule.hpp"

#include "corvanite/text/utf8.hpp"
#include "rejection_message.hpp"

namespace corvanite::backend {

namespace {

// Far more than any message of the backend's; a longer body is not read on.
constexpr std::uint64_t max_error_body = 64 * 1024;

}  // namespace

Result<HttpReply> check_response(HttpReply reply) {
    long status = reply.status();
    if (status >= 200 && status <= 299) return reply;
    if (status == 401 && url_path(reply.final_url()) != login_path) return Error::unauthorized();
    // An unreadable body counts as an empty one, and so does one too long to be a message.
    auto body = reply.read_body(max_error_body);
    std::string text = body ? utf8::decode_lossy(*body) : std::string();
    return Error::message(rejection_message(status, text));
}

}  // namespace corvanite::backend
