#pragma once
// Decoding bytes as UTF-8 text where invalid sequences become U+FFFD.

#include <string>

#include "corvanite/bytes.hpp"

namespace corvanite::backend {

// Each maximal invalid subpart becomes one U+FFFD; valid text is copied unchanged.
std::string utf8_lossy(ByteView bytes);

}  // namespace corvanite::backend
