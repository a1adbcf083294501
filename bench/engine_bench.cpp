// Draw throughput of the round simulator. "Gdraws" is billions of player draws per second of
// wall-clock time, which is draws per nanosecond. Every figure comes from the same process; the
// table at the end gives the ratios that matter against their anchor, the plain one-draw-at-a-time
// loop, measured in turn with it. A kernel this CPU lacks is reported as skipped.
#include "engine/engine_pool.hpp"
#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quillmere::engine::EnginePool;
using quillmere::engine::RoundsKernel;
using quillmere::engine::SimRng;

/// The pool the program builds: one worker per CPU this process may use.
EnginePool& pool() {
    static EnginePool shared{quillmere::engine::usable_cpus()};
    return shared;
}

struct FreeEntries {
    void operator()(std::uint32_t* entries) const noexcept { std::free(entries); }
};

template <auto RunRounds> void simulate(benchmark::State& state) {
    const auto players = static_cast<std::uint32_t>(state.range(0));
    const auto rounds = static_cast<std::uint32_t>(state.range(1));
    auto rng = SimRng::from_os_random();
    // Zero pages until a round reaches them: 67 million players are 256 MiB.
    const std::size_t entries = players + std::size_t{1};
    const std::unique_ptr<std::uint32_t[], FreeEntries> counts{
        static_cast<std::uint32_t*>(std::calloc(entries, sizeof(std::uint32_t)))};
    if (!counts) {
        state.SkipWithError("no memory for the histogram");
        return;
    }
    for (auto _ : state) {
        RunRounds(rng, std::span{counts.get(), entries}, players, 0.1, rounds);
        benchmark::DoNotOptimize(counts.get());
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
    quillmere::engine::run_rounds_inline(rng, counts, players, p, rounds);
}

template <RoundsKernel Kernel>
void forced(SimRng& rng, std::span<std::uint32_t> counts, std::uint32_t players, double p,
            std::uint32_t rounds) {
    quillmere::engine::run_rounds_inline_with(Kernel, rng, counts, players, p, rounds);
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

/// The ratios that matter, from measurements taken in turn: the plain loop, then the pool on the
/// default run and on two wide runs, again and again. Each round of measurements sees about the
/// same machine, so their ratios hold even while other work comes and goes; the medians are
/// printed.
void print_paired_ratios() {
    constexpr int REPEATS = 7;
    constexpr std::size_t ENTRIES = 67108864 + std::size_t{1};
    const std::unique_ptr<std::uint32_t[], FreeEntries> entries{
        static_cast<std::uint32_t*>(std::calloc(ENTRIES, sizeof(std::uint32_t)))};
    if (!entries)
        return;
    const std::span<std::uint32_t> counts{entries.get(), ENTRIES};
    auto rng = SimRng::from_os_random();
    const auto draws_per_ns = [&](auto&& run, double draws) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        return draws / took.count();
    };
    const auto on_pool = [&](std::uint32_t players, std::uint32_t rounds) {
        return draws_per_ns([&] { pooled(rng, counts, players, 0.1, rounds); },
                            static_cast<double>(players) * rounds);
    };
    std::vector<double> plain, pool_default, wide, huge, vs_plain, wide_ratio, huge_ratio;
    for (int i = 0; i < REPEATS; ++i) {
        plain.push_back(draws_per_ns([&] { reference(rng, counts, 200, 0.1, 1000000); }, 200e6));
        pool_default.push_back(on_pool(200, 1000000));
        wide.push_back(on_pool(1000000, 100));
        huge.push_back(on_pool(67108864, 3));
        vs_plain.push_back(pool_default.back() / plain.back());
        wide_ratio.push_back(wide.back() / pool_default.back());
        huge_ratio.push_back(huge.back() / pool_default.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\nIn turn, %d times; medians. Workers in the engine pool: %u\n", REPEATS,
                pool().workers());
    std::printf("%-40s %8s %8s %s\n", "figure", "draws/ns", "ratio", "target");
    std::printf("%-40s %8.2f %8.2f %s\n", "plain loop, 200 x 1,000,000", median(plain), 1.0,
                "anchor");
    std::printf("%-40s %8.2f %8.2f %s\n", "pool, the default run 200 x 1,000,000",
                median(pool_default), median(vs_plain), ">= 9 x the plain loop");
    std::printf("%-40s %8.2f %8.2f %s\n", "pool, 1,000,000 x 100", median(wide), median(wide_ratio),
                ">= 0.6 x the default run");
    std::printf("%-40s %8.2f %8.2f %s\n", "pool, 67,108,864 x 3", median(huge), median(huge_ratio),
                ">= 0.6 x the default run");
}

} // namespace

int main(int argc, char** argv) {
    // A filtered run (a script after one figure) gets just that figure.
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || std::string_view{argv[i]}.starts_with("--benchmark_filter");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!filtered)
        print_paired_ratios();
    benchmark::Shutdown();
    return 0;
}
