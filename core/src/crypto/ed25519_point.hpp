#pragma once
// The public-key check the manifest signature makes before it verifies.

#include <cstdint>
#include <span>

namespace corvanite::ed25519 {

// Whether 32 bytes decode, as a compressed Edwards point, to a point of the curve:
// y from the low 255 bits (reduced modulo p), x^2 = (y^2 - 1) / (d y^2 + 1) must be a square.
bool is_curve_point(std::span<const std::uint8_t, 32> key);

}  // namespace corvanite::ed25519
