// The NEON (Advanced SIMD) kernel of arm64: called only when the CPU reports it, which every
// arm64 CPU that Linux distributions support does.
#include "rounds_lanes.hpp"
#include "rounds_lanes_impl.hpp"

#include <arm_neon.h>
#include <cstddef>
#include <cstdint>

namespace quillmere::engine {

namespace {

struct Neon {
    using Vec = uint64x2_t;
    using Mask = uint64x2_t; // all ones or all zeros per lane
    static constexpr std::size_t WIDTH = 2;
    static constexpr std::size_t GROUPS = 4;

    static Vec zero() noexcept { return vdupq_n_u64(0); }
    static Vec broadcast(std::uint64_t x) noexcept { return vdupq_n_u64(x); }
    static Vec load(const std::uint64_t* p) noexcept { return vld1q_u64(p); }
    static void store(std::uint64_t* p, Vec v) noexcept { vst1q_u64(p, v); }
    static Vec add(Vec a, Vec b) noexcept { return vaddq_u64(a, b); }
    static Vec bit_xor(Vec a, Vec b) noexcept { return veorq_u64(a, b); }
    static Vec xor3(Vec a, Vec b, Vec c) noexcept { return bit_xor(bit_xor(a, b), c); }
    template <int K> static Vec shl(Vec a) noexcept { return vshlq_n_u64(a, K); }
    // The right shift, then the left shift inserted over it: two instructions, no OR.
    template <int K> static Vec rotl(Vec a) noexcept {
        return vsliq_n_u64(vshrq_n_u64(a, 64 - K), a, K);
    }

    static Mask bit_mask(Vec words, int bit) noexcept {
        return vtstq_u64(words, broadcast(std::uint64_t{1} << bit));
    }
    static Vec xor_where(Vec acc, Mask mask, Vec x) noexcept {
        return veorq_u64(acc, vandq_u64(mask, x));
    }
    static Vec prepare_threshold(std::uint64_t t) noexcept { return broadcast(t); }
    // An unsigned compare gives all ones (minus one) where u < threshold.
    static Vec count_below(Vec count, Vec u, Vec threshold) noexcept {
        return vsubq_u64(count, vcltq_u64(u, threshold));
    }
};

static_assert(Neon::WIDTH * Neon::GROUPS == NEON_LANES);

} // namespace

void run_lanes_neon(const LaneJob& job) noexcept { lanes::run_lanes<Neon>(job); }

} // namespace quillmere::engine
