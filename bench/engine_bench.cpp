// Draw throughput of the round simulator. "Gdraws" is billions of player draws per second of
// wall-clock time, which is draws per nanosecond. Every figure comes from the same process, one
// after another, so they compare directly; the table at the end gives the ratios that matter
// against their anchor, the plain one-draw-at-a-time loop. A kernel this CPU lacks is reported as
// skipped.
#include "engine/engine_pool.hpp"
#include "engine/histogram.hpp"
#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quillmere::engine::EnginePool;
using quillmere::engine::Histogram;
using quillmere::engine::RoundsKernel;
using quillmere::engine::SimRng;

/// The pool the program builds: one worker per CPU this process may use.
EnginePool& pool() {
    static EnginePool shared{quillmere::engine::usable_cpus()};
    return shared;
}

template <auto RunRounds> void simulate(benchmark::State& state) {
    const auto players = static_cast<std::uint32_t>(state.range(0));
    const auto rounds = static_cast<std::uint32_t>(state.range(1));
    auto rng = SimRng::from_os_random();
    // Zero pages until a round reaches them, as in a run: 67 million players are 256 MiB.
    auto counts = Histogram::zeroed(players + std::size_t{1});
    if (!counts) {
        state.SkipWithError("no memory for the histogram");
        return;
    }
    for (auto _ : state) {
        RunRounds(rng, counts->entries(), players, 0.1, rounds);
        benchmark::DoNotOptimize(counts->entries().data());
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

void pooled(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t players, double p,
            std::uint32_t rounds) {
    static_cast<void>(pool().run_rounds(rng, counts, players, p, rounds, {}));
}

template <RoundsKernel Kernel> void simulate_forced(benchmark::State& state) {
    if (!quillmere::engine::kernel_available(Kernel)) {
        state.SkipWithError("this CPU cannot run the kernel");
        return;
    }
    simulate<forced<Kernel>>(state);
}

// 200 players at 0.1 over 1,000,000 rounds is the default run; a streamed chunk is 1,000 rounds.
// 1,000,000 x 100 and 67,108,864 x 3 are wide runs: fewer rounds than a kernel has lanes.
void one_core(benchmark::internal::Benchmark* b) {
    b->Args({200, 1000000})->Args({200, 1000})->Args({1000000, 100})->Args({67108864, 3});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(simulate<reference>)
    ->Name("scalar_loop")
    ->Args({200, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(simulate_forced<RoundsKernel::avx2>)->Name("one_core/avx2")->Apply(one_core);
BENCHMARK(simulate_forced<RoundsKernel::avx512>)->Name("one_core/avx512")->Apply(one_core);
BENCHMARK(simulate<dispatched>)->Name("one_core/run_rounds")->Apply(one_core);
BENCHMARK(simulate<pooled>)->Name("pool")->Apply(one_core);

/// The console table, and the figures kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    /// Colours only on a terminal, so that scripts can read the figures.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("Gdraws");
            if (!run.error_occurred && it != run.counters.end())
                rates_[run.benchmark_name()] = it->second.value;
        }
    }

    /// Prints nothing when a filter left out the anchor or the default run.
    void print_ratios() const {
        const double scalar = rate("scalar_loop/200/1000000/real_time");
        const double pooled_default = rate("pool/200/1000000/real_time");
        if (scalar == 0.0 || pooled_default == 0.0)
            return;
        std::printf("\nWorkers in the engine pool: %u\n", pool().workers());
        std::printf("%-44s %8s %10s %s\n", "figure", "draws/ns", "ratio", "target");
        line("scalar loop, 200 x 1,000,000", scalar, 1.0, "anchor");
        line("pool, the default run 200 x 1,000,000", pooled_default, pooled_default / scalar,
             ">= 9 x the scalar loop");
        line("pool, 1,000,000 x 100", rate("pool/1000000/100/real_time"),
             rate("pool/1000000/100/real_time") / pooled_default, ">= 0.60 x the default run");
        line("pool, 67,108,864 x 3", rate("pool/67108864/3/real_time"),
             rate("pool/67108864/3/real_time") / pooled_default, ">= 0.60 x the default run");
        line("pool, a streamed chunk 200 x 1,000", rate("pool/200/1000/real_time"),
             rate("pool/200/1000/real_time") / pooled_default, "(runs inline, one core)");
        line("one core, the default run", rate("one_core/run_rounds/200/1000000/real_time"),
             rate("one_core/run_rounds/200/1000000/real_time") / scalar, "x the scalar loop");
    }

  private:
    [[nodiscard]] double rate(const std::string& name) const {
        const auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second;
    }

    static void line(const char* what, double draws_per_ns, double ratio, const char* target) {
        std::printf("%-44s %8.2f %10.2f %s\n", what, draws_per_ns, ratio, target);
    }

    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
