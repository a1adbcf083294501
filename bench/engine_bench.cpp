// Draw throughput of the round simulator on one core. "Gdraws" is billions of player draws per
// second, which is draws per nanosecond.
#include "engine/rounds.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using quillmere::engine::SimRng;

template <auto RunRounds>
void simulate(benchmark::State& state) {
    const auto players = static_cast<std::uint32_t>(state.range(0));
    const auto rounds = static_cast<std::uint32_t>(state.range(1));
    auto rng = SimRng::from_os_random();
    std::vector<std::uint32_t> counts(players + 1);
    for (auto _ : state) {
        RunRounds(rng, counts, players, 0.1, rounds);
        benchmark::DoNotOptimize(counts.data());
        benchmark::ClobberMemory();
    }
    const double draws =
        static_cast<double>(players) * rounds * static_cast<double>(state.iterations());
    state.counters["Gdraws"] = benchmark::Counter(draws / 1e9, benchmark::Counter::kIsRate);
}

void reference(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t players, double p,
               std::uint32_t rounds) {
    quillmere::engine::run_rounds_reference(rng, counts, players, p, rounds);
}

void dispatched(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t players, double p,
                std::uint32_t rounds) {
    quillmere::engine::run_rounds(rng, counts, players, p, rounds);
}

// 200 players at 0.1: the default run is 1,000,000 rounds, a streamed chunk 1,000 rounds.
BENCHMARK(simulate<reference>)->Name("run_rounds_reference")->Args({200, 1000})->Args({200, 100000})->Unit(benchmark::kMicrosecond);
BENCHMARK(simulate<dispatched>)->Name("run_rounds")->Args({200, 1000})->Args({200, 100000})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
