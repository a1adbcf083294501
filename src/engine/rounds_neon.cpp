// The NEON (Advanced SIMD) kernel of arm64: called only when the CPU reports it, which every
// arm64 CPU that Linux distributions support does.
#include "rounds_lanes.hpp"
#include "rounds_lanes_impl.hpp"

#include <arm_neon.h>
#include <cstddef>
#include <cstdint>

namespace quillmere::engine {

namespace {

/// Three generators per group: two in a NEON register and one in general registers. A NEON
/// register holds only two 64-bit lanes, and on the common cores (Cortex-A76 and its kin) every
/// 64-bit vector shift runs on one of the two vector pipes, so vectors alone would leave the
/// three integer pipes idle; the scalar generator keeps them busy beside the vectors for about
/// half as much again per cycle.
struct NeonAndScalar {
    struct Vec {
        uint64x2_t v;
        std::uint64_t x;
    };
    using Mask = Vec; // all ones or all zeros per lane
    static constexpr std::size_t WIDTH = 3;
    static constexpr std::size_t GROUPS = 3;

    static Vec zero() noexcept { return {vdupq_n_u64(0), 0}; }
    static Vec broadcast(std::uint64_t x) noexcept { return {vdupq_n_u64(x), x}; }
    static Vec load(const std::uint64_t* p) noexcept { return {vld1q_u64(p), p[2]}; }
    static void store(std::uint64_t* p, Vec a) noexcept {
        vst1q_u64(p, a.v);
        p[2] = a.x;
    }
    static Vec add(Vec a, Vec b) noexcept { return {vaddq_u64(a.v, b.v), a.x + b.x}; }
    static Vec bit_xor(Vec a, Vec b) noexcept { return {veorq_u64(a.v, b.v), a.x ^ b.x}; }
    static Vec xor3(Vec a, Vec b, Vec c) noexcept { return bit_xor(bit_xor(a, b), c); }
    template <int K> static Vec shl(Vec a) noexcept { return {vshlq_n_u64(a.v, K), a.x << K}; }
    // In the vector, the right shift and then the left shift inserted over it: no OR.
    template <int K> static Vec rotl(Vec a) noexcept {
        return {vsliq_n_u64(vshrq_n_u64(a.v, 64 - K), a.v, K), (a.x << K) | (a.x >> (64 - K))};
    }

    static Mask bit_mask(Vec words, int bit) noexcept {
        return {vtstq_u64(words.v, vdupq_n_u64(std::uint64_t{1} << bit)),
                0 - ((words.x >> bit) & 1)};
    }
    static Vec xor_where(Vec acc, Mask mask, Vec x) noexcept {
        return {veorq_u64(acc.v, vandq_u64(mask.v, x.v)), acc.x ^ (mask.x & x.x)};
    }
    static Vec prepare_threshold(std::uint64_t t) noexcept { return broadcast(t); }
    // The vector compare gives all ones (minus one) where u < threshold; unsigned both ways.
    static Vec count_below(Vec count, Vec u, Vec threshold) noexcept {
        return {vsubq_u64(count.v, vcltq_u64(u.v, threshold.v)),
                count.x + static_cast<std::uint64_t>(u.x < threshold.x)};
    }
};

static_assert(NeonAndScalar::WIDTH * NeonAndScalar::GROUPS == NEON_LANES);

} // namespace

void run_lanes_neon(const LaneJob& job) noexcept { lanes::run_lanes<NeonAndScalar>(job); }

} // namespace quillmere::engine
