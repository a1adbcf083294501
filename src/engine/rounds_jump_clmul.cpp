// The carry-less multiply of x86-64: compiled with -mpclmul for this file alone and called only
// after clmul_available() said yes; the instruction appears only through the intrinsics.
#include "rounds_jump_impl.hpp"

#include <immintrin.h>

namespace quillmere::engine::gf2 {

namespace {

struct Pclmulqdq {
    using V = __m128i;

    static V zero() noexcept { return _mm_setzero_si128(); }
    static V load(const std::uint64_t* words) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    }
    static void store(std::uint64_t* words, V v) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words), v);
    }
    static V bit_xor(V a, V b) noexcept { return _mm_xor_si128(a, b); }
    template <int I, int J> static V mul(V a, V b) noexcept {
        return _mm_clmulepi64_si128(a, b, I | (J << 4));
    }
    static V up(V a) noexcept { return _mm_slli_si128(a, 8); }
    static V down(V a) noexcept { return _mm_srli_si128(a, 8); }
};

} // namespace

const CarrylessArithmetic CARRYLESS = {Carryless<Pclmulqdq>::mul_mod,
                                       Carryless<Pclmulqdq>::x_pow_mod};

} // namespace quillmere::engine::gf2
