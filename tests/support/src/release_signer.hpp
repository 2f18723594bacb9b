#pragma once
// Signs a test launcher installer with minisign and the development key.

#include <string>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::fixture {

// The Base64 form of the .minisig text for `installer`, as release documents carry it.
Result<std::string> minisign_signature(std::string_view installer);

std::string base64_encode(std::string_view bytes);

}  // namespace corvanite::fixture
