#include "corvanite/backend/curl_global.hpp"

#include <curl/curl.h>

namespace corvanite::backend {

Result<void> init_curl_global() {
    // A function-local constant: initialised once, thread-safely, before anyone reads it.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return Error::message(curl_easy_strerror(code));
    return {};
}

}  // namespace corvanite::backend
