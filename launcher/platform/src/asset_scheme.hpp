#pragma once
// Serves the embedded page to the web view under its own URI scheme.

#include <string>

#include "corvanite/context/asset_table.hpp"

namespace corvanite::platform {

// Registers the page scheme on WebKit's default web context. Every response carries
// `content_security_policy`; a path that is not in `assets` is answered with 404.
// `assets` and the policy must outlive the web context (the shell keeps them to the end).
void register_page_scheme(const context::AssetTable& assets, const std::string& content_security_policy);

}  // namespace corvanite::platform
