#pragma once
// libcurl's process-wide setup, which must come before any other libcurl call.

#include "corvanite/result.hpp"

namespace corvanite::backend {

// Runs the setup once; every caller gets its outcome, a failure included.
Result<void> init_curl_global();

}  // namespace corvanite::backend
