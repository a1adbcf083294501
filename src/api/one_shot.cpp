#include "one_shot.hpp"

#include "engine/rounds.hpp"
#include "engine/stopwatch.hpp"

#include <algorithm>
#include <new>

namespace quillmere::api {

namespace {

constexpr std::uint64_t DRAWS_PER_SLICE = 1 << 20;

} // namespace

boost::system::result<SimResult, RunFailure> run_one_shot(const EffectiveParams& params,
                                                          const std::stop_token& stop) {
    const engine::Stopwatch clock;
    std::vector<std::uint32_t> counts;
    try {
        counts.resize(std::size_t{params.total_players} + 1);
    } catch (const std::bad_alloc&) {
        return RunFailure::out_of_memory;
    }
    auto rng = engine::SimRng::from_os_random();

    const auto slice = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(DRAWS_PER_SLICE / params.total_players, 1));
    for (std::uint32_t remaining = params.rounds; remaining > 0;) {
        if (stop.stop_requested())
            return RunFailure::stopped;
        const std::uint32_t batch = std::min(slice, remaining);
        engine::run_rounds(rng, counts, params.total_players, params.draw_rate, batch);
        remaining -= batch;
    }
    const auto summary = engine::summarize_counts(counts);
    const double elapsed_ms = clock.elapsed_ms();
    counts.resize(engine::reported_counts(counts, summary.max_wins).size());

    return SimResult{
        .draw_rate = params.draw_rate,
        .total_players = params.total_players,
        .rounds = params.rounds,
        .counts = std::move(counts),
        .min_wins = summary.min_wins,
        .max_wins = summary.max_wins,
        .elapsed_ms = elapsed_ms,
    };
}

} // namespace quillmere::api
