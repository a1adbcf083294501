// Draw throughput of the round simulator on one core. "Gdraws" is billions of player draws per
// second, which is draws per nanosecond. Every kernel runs the same calls in the same process, so
// their figures compare directly; a kernel this CPU lacks is reported as skipped.
#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using quillmere::engine::RoundsKernel;
using quillmere::engine::SimRng;

template <auto RunRounds> void simulate(benchmark::State& state) {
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

template <RoundsKernel Kernel>
void forced(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t players, double p,
            std::uint32_t rounds) {
    quillmere::engine::run_rounds_with(Kernel, rng, counts, players, p, rounds);
}

template <RoundsKernel Kernel> void simulate_forced(benchmark::State& state) {
    if (!quillmere::engine::kernel_available(Kernel)) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    simulate<forced<Kernel>>(state);
}

// 200 players at 0.1: the default run is 1,000,000 rounds; the one-shot endpoint runs it in slices
// of 2^20 / 200 = 5242 rounds, and a streamed chunk is 1,000 rounds.
void workloads(benchmark::internal::Benchmark* b) {
    b->Args({200, 1000000})->Args({200, 5242})->Args({200, 1000})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(simulate<reference>)->Name("run_rounds_reference")->Apply(workloads);
BENCHMARK(simulate_forced<RoundsKernel::avx2>)->Name("run_rounds_with/avx2")->Apply(workloads);
BENCHMARK(simulate_forced<RoundsKernel::avx512>)->Name("run_rounds_with/avx512")->Apply(workloads);
BENCHMARK(simulate<dispatched>)->Name("run_rounds")->Apply(workloads);

} // namespace

BENCHMARK_MAIN();
