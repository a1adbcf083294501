// The carry-less multiply of arm64 (PMULL, from the cryptographic extension): compiled with it
// enabled for this file alone and called only after clmul_available() said yes; the instruction
// appears only through the intrinsics.
#include "rounds_jump_impl.hpp"

#include <arm_neon.h>

namespace quillmere::engine::gf2 {

namespace {

struct Pmull {
    using V = uint64x2_t;

    static V zero() noexcept { return vdupq_n_u64(0); }
    static V load(const std::uint64_t* words) noexcept { return vld1q_u64(words); }
    static void store(std::uint64_t* words, V v) noexcept { vst1q_u64(words, v); }
    static V bit_xor(V a, V b) noexcept { return veorq_u64(a, b); }
    template <int I, int J> static V mul(V a, V b) noexcept {
        return vreinterpretq_u64_p128(vmull_p64(vgetq_lane_u64(a, I), vgetq_lane_u64(b, J)));
    }
    static V up(V a) noexcept { return vextq_u64(zero(), a, 1); }
    static V down(V a) noexcept { return vextq_u64(a, zero(), 1); }
};

} // namespace

const CarrylessArithmetic CARRYLESS = {Carryless<Pmull>::mul_mod, Carryless<Pmull>::x_pow_mod};

} // namespace quillmere::engine::gf2
