#include "corvanite/crypto/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "corvanite/c_handle.hpp"
#include "ed25519_point.hpp"

namespace corvanite::ed25519 {
namespace {

using Bn = CHandle<BIGNUM, BN_free>;

Bn bn() { return Bn(BN_new()); }

Bn bn_word(BN_ULONG w) {
    Bn b = bn();
    if (b && BN_set_word(b.get(), w) != 1) b.reset();
    return b;
}

// Computes x^2 * (d y^2 + 1) = y^2 - 1 over GF(2^255 - 19) and tells whether it has a solution,
// by Euler's criterion on (y^2 - 1)(d y^2 + 1). Any failed allocation counts as "no point".
bool curve_point(const std::array<std::uint8_t, 32>& y_bytes) {
    CHandle<BN_CTX, BN_CTX_free> ctx(BN_CTX_new());
    Bn p = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), d = bn(), uv = bn(), e = bn(), r = bn();
    Bn one = bn_word(1), a = bn_word(121665), b = bn_word(121666);
    if (!ctx || !p || !y || !y2 || !u || !v || !d || !uv || !e || !r || !one || !a || !b) return false;
    const bool ok = BN_set_bit(p.get(), 255) == 1 && BN_sub_word(p.get(), 19) == 1 &&
                    BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) != nullptr &&
                    BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) == 1 &&
                    // d = -121665 / 121666
                    BN_mod_inverse(d.get(), b.get(), p.get(), ctx.get()) != nullptr &&
                    BN_mod_mul(d.get(), d.get(), a.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
                    BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), ctx.get()) == 1 &&
                    BN_sub(e.get(), p.get(), one.get()) == 1 && BN_rshift1(e.get(), e.get()) == 1 &&
                    BN_mod_exp(r.get(), uv.get(), e.get(), p.get(), ctx.get()) == 1;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    // x = 0 (y = 1 or y = -1) is a point; otherwise x^2 must be a nonzero square.
    return BN_is_zero(uv.get()) || BN_is_one(r.get());
}

}  // namespace

bool is_curve_point(std::span<const std::uint8_t, 32> key) {
    std::array<std::uint8_t, 32> y{};
    std::copy(key.begin(), key.end(), y.begin());
    y[31] &= 0x7f;  // the sign of x
    return curve_point(y);
}

bool verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature, ByteView message) {
    CHandle<EVP_PKEY, EVP_PKEY_free> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    const bool valid =
        pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A refused signature leaves reasons in the thread's OpenSSL error queue; nobody reads them.
    ERR_clear_error();
    return valid;
}

}  // namespace corvanite::ed25519
