#pragma once
// Standard Base64 (RFC 4648, with padding). Read strictly: keys and signatures come from
// outside, so anything but the canonical alphabet and padding is refused.

#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

Result<Bytes> decode_base64(std::string_view text);
std::string encode_base64(ByteView bytes);

}  // namespace corvanite
