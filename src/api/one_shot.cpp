#include "one_shot.hpp"

#include "engine/histogram.hpp"
#include "engine/stopwatch.hpp"

namespace quillmere::api {

boost::system::result<SimResult, RunFailure> run_one_shot(engine::EnginePool& pool,
                                                          const EffectiveParams& params,
                                                          const std::stop_token& stop,
                                                          std::uint64_t connection) {
    const engine::Stopwatch clock;
    auto counts = engine::Histogram::zeroed(std::size_t{params.total_players} + 1);
    if (!counts)
        return RunFailure::out_of_memory;
    auto rng = engine::SimRng::from_os_random();
    // The histogram held no rounds before, so the range of the rounds added is its summary.
    const auto summary = pool.run_rounds(rng, counts->entries(), params.total_players,
                                         params.draw_rate, params.rounds, stop, connection);
    if (!summary)
        return RunFailure::stopped;
    const double elapsed_ms = clock.elapsed_ms();
    counts->shorten(std::size_t{summary->max_wins} + 1);

    return SimResult{
        .draw_rate = params.draw_rate,
        .total_players = params.total_players,
        .rounds = params.rounds,
        .counts = std::move(*counts),
        .min_wins = summary->min_wins,
        .max_wins = summary->max_wins,
        .elapsed_ms = elapsed_ms,
    };
}

} // namespace quillmere::api
