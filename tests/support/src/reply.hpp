#pragma once
// One answer of the fixture backend before faults and transport touch it.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapped_file.hpp"

namespace corvanite::fixture {

// Bytes of a reply body: an owned text or a mapped file.
class Body {
public:
    Body() = default;
    explicit Body(std::string text);
    // Shared, not copied: a large body served many times is held once.
    explicit Body(std::shared_ptr<const std::string> text);
    explicit Body(std::shared_ptr<const MappedFile> file);
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::shared_ptr<const void> owner_;
    const char* data_ = "";
    std::size_t size_ = 0;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    Body body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool announce_length = true;  // false: chunked transfer encoding
};

Reply json_reply(int status, std::string json);
Reply error_reply(int status, std::string_view message);  // {"error": message}
Reply empty_reply(int status);

}  // namespace corvanite::fixture
