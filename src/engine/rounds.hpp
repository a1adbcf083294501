#pragma once

#include "sim_rng.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace quillmere::engine {

/// The threshold that marks "every trial wins without drawing": 2^64 - 1.
inline constexpr std::uint64_t ALL_WIN_MARKER = ~std::uint64_t{0};

/// Win threshold of probability `p` (0 <= p <= 1): floor(p * 2^64), or the all-win marker for
/// exactly 1. A trial with threshold T draws u and wins when u < T.
[[nodiscard]] std::uint64_t bernoulli_threshold(double p) noexcept;

/// On the calling thread (EnginePool::run_rounds spreads a call over the pool's workers): adds
/// `rounds` rounds of `total_players` trials at probability `p` to `counts`, which must hold
/// total_players + 1 entries. Rounds are outer, players inner, so splitting the rounds over several
/// calls on one generator gives the histogram of a single call. Allocates nothing.
void run_rounds_inline(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t total_players,
                       double p, std::uint32_t rounds) noexcept;

/// The plain one-draw-at-a-time loop that defines what run_rounds_inline computes.
void run_rounds_reference(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t total_players,
                          double p, std::uint32_t rounds) noexcept;

struct WinSummary {
    std::uint32_t min_wins = 0;
    std::uint32_t max_wins = 0;

    friend bool operator==(const WinSummary&, const WinSummary&) = default;
};

/// Indexes of the first and last non-zero entries; (0, 0) when there is none.
[[nodiscard]] WinSummary summarize_counts(std::span<const std::uint32_t> counts) noexcept;

/// The reported histogram: entries 0 ... max_wins, never more than `counts` holds.
[[nodiscard]] inline std::span<const std::uint32_t>
reported_counts(std::span<const std::uint32_t> counts, std::uint32_t max_wins) noexcept {
    return counts.first(std::min<std::size_t>(counts.size(), std::size_t{max_wins} + 1));
}

} // namespace quillmere::engine
