#pragma once

#include "sim_rng.hpp"

#include <cstdint>
#include <span>

namespace quillmere::engine {

/// The implementations of run_rounds. All give exactly the histogram and the final generator state
/// of run_rounds_reference; they differ only in speed and in the CPU features they need.
enum class RoundsKernel {
    scalar, ///< run_rounds_reference itself
    avx2,   ///< AVX2 and carry-less multiply
    avx512, ///< AVX-512F and carry-less multiply
};

/// Every kernel, from the narrowest to the widest.
inline constexpr RoundsKernel ALL_ROUNDS_KERNELS[] = {RoundsKernel::scalar, RoundsKernel::avx2,
                                                      RoundsKernel::avx512};

/// True when this CPU (and this build) can run `kernel`.
[[nodiscard]] bool kernel_available(RoundsKernel kernel) noexcept;

/// Generators a kernel runs side by side; a call splits its rounds into that many blocks.
[[nodiscard]] std::uint32_t kernel_lanes(RoundsKernel kernel) noexcept;

/// A call goes to a SIMD kernel only with at least this many draws, which repay the jumps that
/// start its lanes (they cost about as much as two thousand scalar draws), and at least this many
/// rounds, so that enough of the lanes have a round to play.
inline constexpr std::uint64_t MIN_SIMD_DRAWS = 4096;
inline constexpr std::uint32_t MIN_SIMD_ROUNDS = 8;

/// The kernel run_rounds uses for a call of this size on this CPU: the widest available one when
/// the call is large enough, else scalar.
[[nodiscard]] RoundsKernel kernel_for(std::uint32_t total_players, std::uint32_t rounds) noexcept;

/// run_rounds with a chosen kernel, whatever the size of the call; a kernel that is not available
/// is replaced by the scalar one.
void run_rounds_with(RoundsKernel kernel, SimRng& rng, std::span<std::uint32_t> counts,
                     std::uint32_t total_players, double p, std::uint32_t rounds) noexcept;

/// How a SIMD kernel splits a call among `lanes` lanes: lane j starts at round
/// j * block_rounds + min(j, extra_lanes) and runs block_rounds rounds, one more when
/// j < extra_lanes. The distances between lane starts, in draws, exceed 32 bits on long runs.
struct LanePlan {
    std::uint32_t block_rounds = 0;
    std::uint32_t extra_lanes = 0;
    std::uint64_t block_draws = 0;      ///< from a lane with extra_lanes <= j to the next
    std::uint64_t long_block_draws = 0; ///< from a lane with j < extra_lanes to the next

    friend bool operator==(const LanePlan&, const LanePlan&) = default;
};

[[nodiscard]] constexpr LanePlan plan_lanes(std::uint32_t total_players, std::uint32_t rounds,
                                            std::uint32_t lanes) noexcept {
    const std::uint32_t block_rounds = rounds / lanes;
    return {block_rounds, rounds % lanes, std::uint64_t{total_players} * block_rounds,
            std::uint64_t{total_players} * (std::uint64_t{block_rounds} + 1)};
}

} // namespace quillmere::engine
