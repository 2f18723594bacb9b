#pragma once
// Standard Base64 (RFC 4648, with padding), read strictly: keys and signatures come from
// outside, so anything but the canonical alphabet and padding is refused.

#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

Result<Bytes> decode_base64(std::string_view text);

}  // namespace corvanite::self_update
