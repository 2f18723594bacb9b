/*
 * Builds a GET or POST request through chained calls, each returning the request itself. The first
 * invalid header value is kept as the request's failure, and every later header call then does
 * nothing. Sending hands back that failure instead of connecting.
 */
#include "corvanite/backend/http.hpp"

namespace corvanite::backend {

namespace {

// A header value may carry any byte but CR, LF, NUL and the other control characters (tab aside).
bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        // Bytes 0x80 and above pass, so UTF-8 text is accepted, while "a\r\nb" fails at the CR.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) { return HttpRequest("GET", std::move(url)); }

HttpRequest HttpRequest::post(std::string url) { return HttpRequest("POST", std::move(url)); }

HttpRequest& HttpRequest::header(std::string name, std::string_view value) {
    if (failure_) return *this;
    if (!is_valid_header_value(value)) {
        failure_ = Error::message("failed to parse header value").context("builder error");
        return *this;
    }
    headers_.emplace_back(std::move(name), std::string(value));
    return *this;
}

HttpRequest& HttpRequest::total_limit(Millis limit) {
    total_limit_ = limit;
    return *this;
}

HttpRequest& HttpRequest::https_only() {
    https_only_ = true;
    return *this;
}

HttpRequest& HttpRequest::json_body(std::string body) {
    // This goes through header, so it is skipped once a failure is set, but the body is stored
    // either way.
    header("Content-Type", "application/json");
    body_ = std::move(body);
    return *this;
}

}  // namespace corvanite::backend
