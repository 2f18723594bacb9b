#include "reply.hpp"

#include "json_text.hpp"

namespace corvanite::fixture {

Body::Body(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

Body::Body(std::shared_ptr<const MappedFile> file) {
    data_ = file->data() != nullptr ? file->data() : "";
    size_ = file->size();
    owner_ = std::move(file);
}

Reply json_reply(int status, std::string json) {
    Reply reply;
    reply.status = status;
    reply.body = Body(std::move(json));
    return reply;
}

Reply error_reply(int status, std::string_view message) {
    return json_reply(status, "{\"error\":" + json_quote(message) + "}");
}

Reply empty_reply(int status) {
    Reply reply;
    reply.status = status;
    reply.content_type.clear();
    return reply;
}

}  // namespace corvanite::fixture
