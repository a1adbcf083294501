// Arithmetic modulo the characteristic polynomial P with the carry-less multiply. Built on x86-64
// only, with PCLMULQDQ enabled for this file alone, and called only after clmul_available() said
// yes; the instruction appears only through the intrinsics.
#include "rounds_jump.hpp"

#include <immintrin.h>

namespace quillmere::engine {

namespace {

/// A Gf2Poly in two registers: words 0-1 and 2-3.
struct Poly2 {
    __m128i low;
    __m128i high;
};

/// A product of two Gf2Poly values, degree below 511: words 0-1, 2-3, 4-5, 6-7.
struct Product {
    __m128i w01;
    __m128i w23;
    __m128i w45;
    __m128i w67;
};

Poly2 load(const Gf2Poly& a) noexcept {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data())),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + 2))};
}

Gf2Poly store(const Poly2& a) noexcept {
    Gf2Poly out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), a.low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 2), a.high);
    return out;
}

/// The middle term of a 128 x 128 product: bits 64 ... 191.
inline __m128i middle(__m128i a, __m128i b) noexcept {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
}

/// The full 128 x 128 product, xored into (low, high).
inline void multiply_xor(__m128i a, __m128i b, __m128i& low, __m128i& high) noexcept {
    const __m128i mid = middle(a, b);
    low =
        _mm_xor_si128(low, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8)));
    high = _mm_xor_si128(high,
                         _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8)));
}

/// Only the low, resp. high, 128 bits of a 128 x 128 product.
inline __m128i multiply_low(__m128i a, __m128i b) noexcept {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(middle(a, b), 8));
}
inline __m128i multiply_high(__m128i a, __m128i b) noexcept {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(middle(a, b), 8));
}

Product multiply(const Poly2& a, const Poly2& b) noexcept {
    Product p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    multiply_xor(a.low, b.low, p.w01, p.w23);
    multiply_xor(a.low, b.high, p.w23, p.w45);
    multiply_xor(a.high, b.low, p.w23, p.w45);
    multiply_xor(a.high, b.high, p.w45, p.w67);
    return p;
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

/// p mod P. Barrett over GF(2) is exact: with h the bits of p from x^256 up, q = h + the bits of
/// h * MU_LOW from x^256 up is floor(p / P), and p - q * P keeps only the low 256 bits of
/// p + q * P_LOW.
Poly2 reduce(const Product& p) noexcept {
    const Poly2 mu_low = load(BARRETT_MU_LOW);
    const Poly2 p_low = load(XOSHIRO_CHARPOLY_LOW);
    const __m128i cross =
        _mm_xor_si128(multiply_high(p.w45, mu_low.high), multiply_high(p.w67, mu_low.low));
    __m128i scaled45 = cross;
    __m128i scaled67 = _mm_setzero_si128();
    multiply_xor(p.w67, mu_low.high, scaled45, scaled67);
    const Poly2 quotient{_mm_xor_si128(p.w45, scaled45), _mm_xor_si128(p.w67, scaled67)};

    __m128i low01 = p.w01;
    __m128i low23 = _mm_xor_si128(p.w23, _mm_xor_si128(multiply_low(quotient.low, p_low.high),
                                                       multiply_low(quotient.high, p_low.low)));
    multiply_xor(quotient.low, p_low.low, low01, low23);
    return {low01, low23};
}

Poly2 square_mod(const Poly2& a) noexcept {
    // the cross terms cancel in characteristic 2
    return reduce(
        {_mm_clmulepi64_si128(a.low, a.low, 0x00), _mm_clmulepi64_si128(a.low, a.low, 0x11),
         _mm_clmulepi64_si128(a.high, a.high, 0x00), _mm_clmulepi64_si128(a.high, a.high, 0x11)});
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

Gf2Poly mul_mod(const Gf2Poly& a, const Gf2Poly& b) noexcept {
    return store(reduce(multiply(load(a), load(b))));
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
    Gf2Poly start{};
    start[exponent / 64] = std::uint64_t{1} << (exponent % 64);
    Poly2 r = load(start);
    for (; bit >= 0; --bit) {
        r = square_mod(r);
        if ((n >> bit) & 1)
            r = load(times_x_mod(store(r)));
    }
    return store(r);
}

} // namespace quillmere::engine
