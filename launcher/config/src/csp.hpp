#pragma once
// The page's content security policy, fixed at build time.

#include <string>

namespace corvanite::config {

// Directives in their fixed order.
std::string content_security_policy();

}  // namespace corvanite::config
