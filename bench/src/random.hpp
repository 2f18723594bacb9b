/*
 * Turns a 64-bit seed into a reproducible stream of numbers. mix scrambles one or two words,
 * Random fills its four state words by chaining mix from the seed, and next advances that state.
 * below and unit map each output onto an integer range or [0, 1).
 */
#pragma once
// Deterministic pseudo-random numbers: splitmix64 to derive keys, xoshiro256** for streams.

#include <cstdint>

namespace corvanite::bench {

inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// b is mixed with an added constant first, then folded into a before a final mix.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return mix(a ^ mix(b + 0x632be59bd9b4e019ull)); }

class Random {
public:
    explicit Random(std::uint64_t seed) {
        // Each state word is the mix of the one before, starting from the seed.
        for (auto& word : state_) word = seed = mix(seed);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, bound), bound > 0.
    std::uint64_t below(std::uint64_t bound) {
        // Keeps the high 64 bits of next() × bound: with bound 10 and next() = 2^63 the result is
        // 5.
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4];
};

}  // namespace corvanite::bench
