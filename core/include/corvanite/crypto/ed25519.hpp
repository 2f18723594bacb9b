#pragma once
// Ed25519 signature verification (OpenSSL).

#include <cstdint>
#include <span>

#include "corvanite/bytes.hpp"

namespace corvanite::ed25519 {

// The plain RFC 8032 check: S below the group order, [S]B - [k]A encoding equal to R;
// small-order keys and R are not refused.
bool verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature, ByteView message);

}  // namespace corvanite::ed25519
