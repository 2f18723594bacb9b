#include "corvanite/backend/reply_rule.hpp"

#include "corvanite/backend/reason_phrase.hpp"
#include "corvanite/backend/utf8_lossy.hpp"
#include "corvanite/json_value.hpp"

namespace corvanite::backend {

namespace {

// Far more than any message of the backend's; a longer body is not read on.
constexpr std::uint64_t max_error_body = 64 * 1024;

// The string member "error" of a JSON object body; a repeated member counts by its last value.
std::optional<std::string> error_member(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    const json::Value* error = value->find("error");
    if (error == nullptr || !error->is_string()) return std::nullopt;
    return error->as_string();
}

}  // namespace

std::string rejection_message(long status, std::string_view body_text) {
    if (auto message = error_member(body_text)) return *message;
    return "the server answered " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

Result<HttpReply> check_response(HttpReply reply) {
    long status = reply.status();
    if (status >= 200 && status <= 299) return reply;
    if (status == 401 && url_path(reply.final_url()) != login_path) return Error::unauthorized();
    // An unreadable body counts as an empty one, and so does one too long to be a message.
    auto body = reply.read_body(max_error_body);
    std::string text = body ? utf8_lossy(*body) : std::string();
    return Error::message(rejection_message(status, text));
}

}  // namespace corvanite::backend
