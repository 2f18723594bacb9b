#include "csp.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace corvanite::config {

// Script message handlers need no origin of their own, so default-src stays 'self':
// the page reaches its own assets and nothing else.
std::string content_security_policy() {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> directives{{
        {"default-src", "'self'"},
        {"img-src", "'self' data: http: https:"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"font-src", "'self'"},
    }};
    std::string text;
    for (const auto& [name, sources] : directives) {
        if (!text.empty()) text += "; ";
        text += name;
        text += ' ';
        text += sources;
    }
    return text;
}

}  // namespace corvanite::config
