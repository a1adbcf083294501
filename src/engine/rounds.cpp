#include "rounds.hpp"

#include "rounds_kernel.hpp"

namespace quillmere::engine {

std::uint64_t bernoulli_threshold(double p) noexcept {
    if (p >= 1.0)
        return ALL_WIN_MARKER;
    if (!(p > 0.0))
        return 0; // 0, -0.0
    // p * 2^64 only changes the exponent, so it is exact; below 1 it is at most 2^64 - 2048.
    return static_cast<std::uint64_t>(p * 18446744073709551616.0);
}

void run_rounds_reference(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t total_players,
                          double p, std::uint32_t rounds) noexcept {
    const std::uint64_t threshold = bernoulli_threshold(p);
    if (threshold == ALL_WIN_MARKER) {
        counts[total_players] += rounds;
        return;
    }
    SimRng local = rng; // keeps the state in registers for the whole call
    for (std::uint32_t round = 0; round < rounds; ++round) {
        std::uint32_t wins = 0;
        for (std::uint32_t player = 0; player < total_players; ++player)
            wins += static_cast<std::uint32_t>(local.next_output() < threshold);
        ++counts[wins];
    }
    rng = local;
}

void run_rounds_inline(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t total_players,
                       double p, std::uint32_t rounds) noexcept {
    run_rounds_inline_with(kernel_for(total_players, rounds), rng, counts, total_players, p,
                           rounds);
}

WinSummary summarize_counts(std::span<const std::uint32_t> counts) noexcept {
    WinSummary summary;
    bool seen = false;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] == 0)
            continue;
        if (!seen)
            summary.min_wins = static_cast<std::uint32_t>(k);
        summary.max_wins = static_cast<std::uint32_t>(k);
        seen = true;
    }
    return summary;
}

} // namespace quillmere::engine
