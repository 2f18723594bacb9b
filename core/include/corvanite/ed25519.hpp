#pragma once
// Ed25519 public-key checks and signature verification (OpenSSL).

#include <cstdint>
#include <span>

#include "corvanite/bytes.hpp"

namespace corvanite::ed25519 {

// Whether 32 bytes decode, as a compressed Edwards point, to a point of the curve:
// y from the low 255 bits (reduced modulo p), x^2 = (y^2 - 1) / (d y^2 + 1) must be a square.
bool is_curve_point(std::span<const std::uint8_t, 32> key);

// The plain RFC 8032 check: S below the group order, [S]B - [k]A encoding equal to R;
// small-order keys and R are not refused.
bool verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature, ByteView message);

}  // namespace corvanite::ed25519
