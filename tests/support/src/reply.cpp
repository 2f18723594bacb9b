/*
 * Builds fixture replies: Body keeps a shared owner of its bytes next to a raw pointer and length,
 * so copying a reply shares its text or mapped file instead of copying the bytes.
 */
#include "reply.hpp"

#include "corvanite/json/writer.hpp"

namespace corvanite::fixture {

Body::Body(std::string text) : Body(std::make_shared<const std::string>(std::move(text))) {}

Body::Body(std::shared_ptr<const std::string> text) {
    // Pointer and size are taken before text is moved into owner_, which leaves text empty.
    data_ = text->data();
    size_ = text->size();
    owner_ = std::move(text);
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
    json::Writer w;
    w.begin_object().key("error").string(message).end_object();
    return json_reply(status, w.take());
}

Reply empty_reply(int status) {
    Reply reply;
    reply.status = status;
    reply.content_type.clear();
    return reply;
}

}  // namespace corvanite::fixture
