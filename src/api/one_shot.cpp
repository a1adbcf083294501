#include "one_shot.hpp"

#include "engine/chunked_run.hpp"
#include "engine/stopwatch.hpp"

namespace quillmere::api {

boost::system::result<SimResult, RunFailure> run_one_shot(engine::EnginePool& pool,
                                                          const EffectiveParams& params,
                                                          const std::stop_token& stop,
                                                          std::uint64_t connection) {
    return run_one_shot(pool, params, stop, connection, engine::SimRng::from_os_random());
}

boost::system::result<SimResult, RunFailure>
run_one_shot(engine::EnginePool& pool, const EffectiveParams& params, const std::stop_token& stop,
             std::uint64_t connection, engine::SimRng rng) {
    const engine::Stopwatch clock;
    // A run of one chunk: all its rounds at once.
    auto run = engine::ChunkedRun::start({.total_players = params.total_players,
                                          .p = params.draw_rate,
                                          .rounds = params.rounds,
                                          .chunk_rounds = params.rounds},
                                         rng, connection);
    if (!run)
        return RunFailure::out_of_memory;
    const auto chunk = run->next_chunk(pool, stop);
    if (!chunk)
        return run->out_of_memory() ? RunFailure::out_of_memory : RunFailure::stopped;
    const double elapsed_ms = clock.elapsed_ms();
    const auto summary = chunk->summary;
    auto counts = run->take_histogram();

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
