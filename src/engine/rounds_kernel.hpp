#pragma once

#include "sim_rng.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>

namespace quillmere::engine {

/// The implementations of run_rounds_inline. All give exactly the histogram and the final generator
/// state of run_rounds_reference; they differ only in speed and in the CPU features they need.
enum class RoundsKernel {
    scalar, ///< run_rounds_reference itself
    avx2,   ///< x86-64: AVX2 and carry-less multiply
    avx512, ///< x86-64: AVX-512F and carry-less multiply
    neon,   ///< arm64: Advanced SIMD
};

/// Every kernel this build has, from the narrowest to the widest.
#if defined(__x86_64__)
inline constexpr RoundsKernel ALL_ROUNDS_KERNELS[] = {RoundsKernel::scalar, RoundsKernel::avx2,
                                                      RoundsKernel::avx512};
#elif defined(__aarch64__)
inline constexpr RoundsKernel ALL_ROUNDS_KERNELS[] = {RoundsKernel::scalar, RoundsKernel::neon};
#else
inline constexpr RoundsKernel ALL_ROUNDS_KERNELS[] = {RoundsKernel::scalar};
#endif

/// True when this CPU (and this build) can run `kernel`.
[[nodiscard]] bool kernel_available(RoundsKernel kernel) noexcept;

/// Generators a kernel runs side by side.
[[nodiscard]] std::uint32_t kernel_lanes(RoundsKernel kernel) noexcept;

/// A call goes to a SIMD kernel only with at least this many draws, which repay the jumps that
/// start its lanes (they cost about as much as two thousand scalar draws).
inline constexpr std::uint64_t MIN_SIMD_DRAWS = 4096;

/// The kernel for a call of `draws` draws on this CPU: the widest available one from
/// MIN_SIMD_DRAWS draws up, else scalar. The shape of the call (rounds or players across the
/// lanes) is chosen afterwards, by plan_shape.
[[nodiscard]] RoundsKernel kernel_for_draws(std::uint64_t draws) noexcept;

/// The kernel run_rounds_inline uses for a call of this size: kernel_for_draws of its draws.
[[nodiscard]] RoundsKernel kernel_for(std::uint32_t total_players, std::uint32_t rounds) noexcept;

/// run_rounds_inline with a chosen kernel, whatever the size of the call; a kernel that is not
/// available is replaced by the scalar one.
void run_rounds_inline_with(RoundsKernel kernel, SimRng& rng, std::span<std::uint32_t> counts,
                            std::uint32_t total_players, double p, std::uint32_t rounds) noexcept;

/// A call's rounds as a histogram: each round's win count k adds one to counts[k] (total_players
/// + 1 entries).
struct HistogramSink {
    std::uint32_t* counts;
};
/// A call's rounds one by one: the win count of the call's round i is stored at round_wins[i].
struct RoundWinsSink {
    std::uint32_t* round_wins;
};
/// Where the rounds of a call go: exactly one of the two.
using RoundSink = std::variant<HistogramSink, RoundWinsSink>;

/// Puts the win count `k` of the call's round `round` into `sink`.
inline void record_round(const RoundSink& sink, std::uint32_t round, std::uint32_t k) noexcept {
    if (const auto* each = std::get_if<RoundWinsSink>(&sink))
        each->round_wins[round] = k;
    else
        ++std::get_if<HistogramSink>(&sink)->counts[k];
}

/// Puts `rounds` rounds in which all `total_players` win into `sink`.
inline void record_all_win(const RoundSink& sink, std::uint32_t total_players,
                           std::uint32_t rounds) noexcept {
    if (const auto* each = std::get_if<RoundWinsSink>(&sink))
        std::fill_n(each->round_wins, rounds, total_players);
    else
        std::get_if<HistogramSink>(&sink)->counts[total_players] += rounds;
}

/// run_rounds_inline_with for a threshold already made (the all-win marker included), into `sink`.
void play_rounds(RoundsKernel kernel, SimRng& rng, RoundSink sink, std::uint32_t total_players,
                 std::uint64_t threshold, std::uint32_t rounds) noexcept;

/// Wins among the next `draws` outputs against an ordinary threshold (not the all-win marker):
/// the generator advances by `draws`. A SIMD kernel gives each lane a block of consecutive draws,
/// whatever the call's size; an unavailable kernel is replaced by the scalar one.
[[nodiscard]] std::uint64_t count_wins_with(RoundsKernel kernel, SimRng& rng,
                                            std::uint64_t threshold, std::uint64_t draws) noexcept;

/// How a SIMD kernel runs a call: the first `lane_rounds` rounds with the rounds split among the
/// lanes (LanePlan), then `wide_rounds` rounds one at a time, each with its players split among
/// the lanes. Wide rounds are for rounds too few to give every lane one: a million players over
/// 3 rounds would otherwise leave most lanes idle.
struct ShapePlan {
    std::uint32_t lane_rounds = 0;
    std::uint32_t wide_rounds = 0;

    friend bool operator==(const ShapePlan&, const ShapePlan&) = default;
};

/// The cheaper shape by a cost model of the kernel's measured speeds; any shape gives the same
/// histogram and final state.
[[nodiscard]] ShapePlan plan_shape(RoundsKernel kernel, std::uint32_t total_players,
                                   std::uint32_t rounds) noexcept;

/// How a SIMD kernel splits rounds among `lanes` lanes: lane j starts at round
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
