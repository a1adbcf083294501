// Arithmetic modulo the characteristic polynomial P. On x86-64 this file is compiled with
// PCLMULQDQ enabled (__PCLMUL__) and is only called after clmul_available() said yes; the
// instruction appears only through the intrinsic, so nothing else in this file depends on it.
#include "rounds_jump.hpp"

#if defined(__PCLMUL__)
#include <immintrin.h>
#endif

namespace quillmere::engine {

namespace {

/// A product of two Gf2Poly values: degree below 511.
using Wide = std::array<std::uint64_t, 8>;

#if defined(__PCLMUL__)
/// Carry-less 64 x 64 -> 128 product, xored into out[0] (low half) and out[1] (high half).
inline void clmul_xor(std::uint64_t a, std::uint64_t b, std::uint64_t* out) noexcept {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                                 _mm_cvtsi64_si128(static_cast<long long>(b)), 0);
    out[0] ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    out[1] ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(product, product)));
}
#else
inline void clmul_xor(std::uint64_t a, std::uint64_t b, std::uint64_t* out) noexcept {
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t mask = ~((b >> i) & 1) + 1;
        out[0] ^= (a << i) & mask;
        if (i != 0)
            out[1] ^= (a >> (64 - i)) & mask;
    }
}
#endif

/// Words first_word ... end_word - 1 of a * b; the other words are left incomplete. Barrett
/// reduction needs only one half of each of its products, so only the terms reaching it are formed.
Wide multiply(const Gf2Poly& a, const Gf2Poly& b, std::size_t first_word,
              std::size_t end_word) noexcept {
    Wide out{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            if (i + j + 1 >= first_word && i + j < end_word)
                clmul_xor(a[i], b[j], &out[i + j]);
        }
    }
    return out;
}

/// floor(x^512 / P) - x^256, by long division at compile time.
constexpr Gf2Poly barrett_mu_low() noexcept {
    std::array<std::uint64_t, 9> rest{}; // x^512, shrinking to the remainder
    rest[8] = 1;
    Gf2Poly quotient{};
    for (int degree = 512; degree >= 256; --degree) {
        const auto word = static_cast<std::size_t>(degree / 64);
        if (((rest[word] >> (degree % 64)) & 1) == 0)
            continue;
        const int shift = degree - 256;
        if (shift < 256) // the x^256 term of the quotient is implied
            quotient[static_cast<std::size_t>(shift / 64)] |= std::uint64_t{1} << (shift % 64);
        // rest -= P * x^shift, P = x^256 + low
        rest[word] ^= std::uint64_t{1} << (degree % 64);
        for (std::size_t w = 0; w < 4; ++w) {
            const std::uint64_t low = XOSHIRO_CHARPOLY_LOW[w];
            const auto at = w + static_cast<std::size_t>(shift / 64);
            const int bits = shift % 64;
            rest[at] ^= low << bits;
            if (bits != 0)
                rest[at + 1] ^= low >> (64 - bits);
        }
    }
    return quotient;
}

constexpr Gf2Poly BARRETT_MU_LOW = barrett_mu_low();

/// w mod P for deg w < 512. Barrett over GF(2) is exact: q = hi + floor(hi * MU_LOW / x^256) is
/// floor(w / P), and w - q * P has only the low 256 bits of w + q * P_LOW left.
Gf2Poly reduce(const Wide& w) noexcept {
    const Gf2Poly high = {w[4], w[5], w[6], w[7]};
    const Wide scaled = multiply(high, BARRETT_MU_LOW, 4, 8);
    const Gf2Poly quotient = {high[0] ^ scaled[4], high[1] ^ scaled[5], high[2] ^ scaled[6],
                              high[3] ^ scaled[7]};
    const Wide product = multiply(quotient, XOSHIRO_CHARPOLY_LOW, 0, 4);
    return {w[0] ^ product[0], w[1] ^ product[1], w[2] ^ product[2], w[3] ^ product[3]};
}

Gf2Poly square_mod(const Gf2Poly& a) noexcept {
    Wide w{}; // cross terms cancel in characteristic 2
    for (std::size_t i = 0; i < 4; ++i)
        clmul_xor(a[i], a[i], &w[2 * i]);
    return reduce(w);
}

Gf2Poly times_x_mod(const Gf2Poly& a) noexcept {
    const std::uint64_t overflow = ~(a[3] >> 63) + 1; // all ones when x^256 appears
    Gf2Poly out{};
    for (std::size_t w = 0; w < 4; ++w) {
        const std::uint64_t carry = w == 0 ? 0 : a[w - 1] >> 63;
        out[w] = ((a[w] << 1) | carry) ^ (XOSHIRO_CHARPOLY_LOW[w] & overflow);
    }
    return out;
}

} // namespace

bool clmul_available() noexcept {
#if defined(__PCLMUL__)
    return __builtin_cpu_supports("pclmul");
#else
    return true; // the portable product above
#endif
}

Gf2Poly mul_mod(const Gf2Poly& a, const Gf2Poly& b) noexcept {
    return reduce(multiply(a, b, 0, 8));
}

Gf2Poly x_pow_mod(std::uint64_t n) noexcept {
    // Left to right over the bits of n. While the exponent so far is below 256, x^e is a single
    // bit and needs no arithmetic.
    int bit = 63;
    while (bit >= 0 && ((n >> bit) & 1) == 0)
        --bit;
    std::uint64_t exponent = 0;
    while (bit >= 0 && exponent < 128) {
        exponent = 2 * exponent + ((n >> bit) & 1);
        --bit;
    }
    Gf2Poly r{};
    r[exponent / 64] = std::uint64_t{1} << (exponent % 64);
    for (; bit >= 0; --bit) {
        r = square_mod(r);
        if ((n >> bit) & 1)
            r = times_x_mod(r);
    }
    return r;
}

} // namespace quillmere::engine
