#pragma once

// The arithmetic modulo P shared by the portable code and the carry-less multiply of each
// instruction set. The carry-less part is written once over a policy C of 128-bit registers and
// is instantiated only in the file of its instruction set, with C from that file's unnamed
// namespace, so that none of it is linked into code for CPUs without the instruction (times_x_mod,
// which such a file may also emit, is plain integer code that no compiler turns into a carry-less
// multiply). C provides
//   V, zero, load(words), store(words, v), bit_xor,
//   mul<I, J>(a, b)  -> the 128-bit carry-less product of word I of a and word J of b
//   up(a)            -> word 0 of a moved to word 1, word 0 cleared
//   down(a)          -> word 1 of a moved to word 0, word 1 cleared

#include "rounds_jump.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmere::engine::gf2 {

/// a * x mod P.
constexpr Gf2Poly times_x_mod(const Gf2Poly& a) noexcept {
    const std::uint64_t overflow = ~(a[3] >> 63) + 1; // all ones when x^256 appears
    Gf2Poly out{};
    for (std::size_t w = 0; w < 4; ++w) {
        const std::uint64_t carry = w == 0 ? 0 : a[w - 1] >> 63;
        out[w] = ((a[w] << 1) | carry) ^ (XOSHIRO_CHARPOLY_LOW[w] & overflow);
    }
    return out;
}

/// x^n mod P, left to right over the bits of n, with the squaring of one implementation. Arith
/// provides Rep (its form of a Gf2Poly), to_rep, to_poly and square. While the exponent so far
/// is below 256, x^e is a single bit and needs no arithmetic.
template <class Arith> Gf2Poly x_pow_mod_by(std::uint64_t n) noexcept {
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
    auto r = Arith::to_rep(start);
    for (; bit >= 0; --bit) {
        r = Arith::square(r);
        if ((n >> bit) & 1)
            r = Arith::to_rep(times_x_mod(Arith::to_poly(r)));
    }
    return Arith::to_poly(r);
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

inline constexpr Gf2Poly BARRETT_MU_LOW = barrett_mu_low();

/// Multiplication modulo P with a 64 x 64 -> 128 bit carry-less multiply.
template <class C> struct Carryless {
    using V = typename C::V;

    /// A Gf2Poly in two registers: words 0-1 and 2-3.
    struct Poly2 {
        V low;
        V high;
    };

    /// A product of two Gf2Poly values, degree below 511: words 0-1, 2-3, 4-5, 6-7.
    struct Product {
        V w01;
        V w23;
        V w45;
        V w67;
    };

    static Poly2 to_rep(const Gf2Poly& a) noexcept {
        return {C::load(a.data()), C::load(a.data() + 2)};
    }

    static Gf2Poly to_poly(const Poly2& a) noexcept {
        Gf2Poly out;
        C::store(out.data(), a.low);
        C::store(out.data() + 2, a.high);
        return out;
    }

    /// The middle term of a 128 x 128 product: bits 64 ... 191.
    static V middle(V a, V b) noexcept {
        return C::bit_xor(C::template mul<1, 0>(a, b), C::template mul<0, 1>(a, b));
    }

    /// The full 128 x 128 product, xored into (low, high).
    static void multiply_xor(V a, V b, V& low, V& high) noexcept {
        const V mid = middle(a, b);
        low = C::bit_xor(low, C::bit_xor(C::template mul<0, 0>(a, b), C::up(mid)));
        high = C::bit_xor(high, C::bit_xor(C::template mul<1, 1>(a, b), C::down(mid)));
    }

    /// Only the low, resp. high, 128 bits of a 128 x 128 product.
    static V multiply_low(V a, V b) noexcept {
        return C::bit_xor(C::template mul<0, 0>(a, b), C::up(middle(a, b)));
    }
    static V multiply_high(V a, V b) noexcept {
        return C::bit_xor(C::template mul<1, 1>(a, b), C::down(middle(a, b)));
    }

    static Product multiply(const Poly2& a, const Poly2& b) noexcept {
        Product p{C::zero(), C::zero(), C::zero(), C::zero()};
        multiply_xor(a.low, b.low, p.w01, p.w23);
        multiply_xor(a.low, b.high, p.w23, p.w45);
        multiply_xor(a.high, b.low, p.w23, p.w45);
        multiply_xor(a.high, b.high, p.w45, p.w67);
        return p;
    }

    /// p mod P. Barrett over GF(2) is exact: with h the bits of p from x^256 up, q = h + the bits
    /// of h * MU_LOW from x^256 up is floor(p / P), and p - q * P keeps only the low 256 bits of
    /// p + q * P_LOW.
    static Poly2 reduce(const Product& p) noexcept {
        const Poly2 mu_low = to_rep(BARRETT_MU_LOW);
        const Poly2 p_low = to_rep(XOSHIRO_CHARPOLY_LOW);
        const V cross =
            C::bit_xor(multiply_high(p.w45, mu_low.high), multiply_high(p.w67, mu_low.low));
        V scaled45 = cross;
        V scaled67 = C::zero();
        multiply_xor(p.w67, mu_low.high, scaled45, scaled67);
        const Poly2 quotient{C::bit_xor(p.w45, scaled45), C::bit_xor(p.w67, scaled67)};

        V low01 = p.w01;
        V low23 = C::bit_xor(p.w23, C::bit_xor(multiply_low(quotient.low, p_low.high),
                                               multiply_low(quotient.high, p_low.low)));
        multiply_xor(quotient.low, p_low.low, low01, low23);
        return {low01, low23};
    }

    static Poly2 square(const Poly2& a) noexcept {
        // the cross terms cancel in characteristic 2
        return reduce({C::template mul<0, 0>(a.low, a.low), C::template mul<1, 1>(a.low, a.low),
                       C::template mul<0, 0>(a.high, a.high),
                       C::template mul<1, 1>(a.high, a.high)});
    }

    static Gf2Poly mul_mod(const Gf2Poly& a, const Gf2Poly& b) noexcept {
        return to_poly(reduce(multiply(to_rep(a), to_rep(b))));
    }

    static Gf2Poly x_pow_mod(std::uint64_t n) noexcept { return x_pow_mod_by<Carryless>(n); }
};

/// The carry-less arithmetic of this build's instruction set, defined by its file as
/// Carryless<its policy>; call only when clmul_available().
struct CarrylessArithmetic {
    Gf2Poly (*mul_mod)(const Gf2Poly& a, const Gf2Poly& b) noexcept;
    Gf2Poly (*x_pow_mod)(std::uint64_t n) noexcept;
};
extern const CarrylessArithmetic CARRYLESS;

} // namespace quillmere::engine::gf2
