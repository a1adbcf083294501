// How the engine pool scales, inside one process, without the serving layer: each shape runs on a
// pool of one worker, then on a pool of one worker per CPU of this process, in turn, REPEATS
// times; each figure is the median of the figures from one round. "% linear" is the one-worker
// time over the wide pool's time and its workers.
//
// "machine %" says what the machine itself allows: the one-core kernel on every CPU at once, each
// thread its own whole run, as a summed rate against one core alone (what shared caches, memory
// and the clock of a busy package leave, with no pool at all); "% machine" is the wide pool's
// rate against that sum.
//
// Also per call of the wide pool: the CPU time of the process over the wall time and the workers
// (busy %), and the process's context switches.
//   pool_scaling [REPEATS [SHAPE]]     run it under taskset to choose the CPUs; SHAPE: just that
//   one
#include "engine/engine_pool.hpp"
#include "engine/rounds.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using quillmere::engine::EnginePool;
using quillmere::engine::SimRng;

struct Shape {
    const char* name;
    std::uint32_t players;
    std::uint32_t rounds;
};

constexpr Shape SHAPES[] = {{"default", 200, 1000000},
                            {"wide", 1000000, 100},
                            {"tiny", 10, 1000000},
                            {"huge", 67108864, 3},
                            {"chunk", 200, 60000}};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Call {
    double seconds;
    double cpu_seconds;
    long switches;
};

Call timed_call(EnginePool& pool, SimRng& rng, std::vector<std::uint32_t>& counts,
                const Shape& shape) {
    const long switches = context_switches();
    const double cpu = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(pool.run_rounds(rng, counts, shape.players, 0.1, shape.rounds, {}));
    return {seconds_since(start), process_cpu_seconds() - cpu, context_switches() - switches};
}

/// Seconds per draw of `shape` on one core, with `threads` threads each running it whole at once.
double kernel_seconds_per_draw(const Shape& shape, std::uint32_t threads) {
    std::vector<double> took(threads);
    std::barrier start{threads};
    {
        std::vector<std::jthread> crew;
        for (std::uint32_t t = 0; t < threads; ++t)
            crew.emplace_back([&, t] {
                auto rng = SimRng::from_seed_bytes(
                    std::array<std::uint8_t, 32>{static_cast<std::uint8_t>(t + 1)});
                std::vector<std::uint32_t> counts(shape.players + std::size_t{1});
                start.arrive_and_wait();
                const auto begin = std::chrono::steady_clock::now();
                quillmere::engine::run_rounds_inline(rng, counts, shape.players, 0.1, shape.rounds);
                took[t] = seconds_since(begin);
            });
    }
    double rate = 0;
    for (const double t : took)
        rate += 1 / t;
    const double draws = static_cast<double>(shape.players) * shape.rounds;
    return 1 / (rate * draws) * threads;
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::uint32_t cpus = quillmere::engine::usable_cpus();
    EnginePool one{1};
    EnginePool wide{cpus};

    std::printf("CPUs: %u; medians of %d rounds taken in turn\n", cpus, repeats);
    std::printf("%-28s %9s %9s %9s %9s %10s %7s %9s\n", "shape", "1 CPU ms", "all ms", "% linear",
                "machine %", "% machine", "busy %", "switches");
    auto rng = SimRng::from_os_random();
    for (const auto& shape : SHAPES) {
        if (argc > 2 && std::string_view{argv[2]} != shape.name)
            continue;
        std::vector<std::uint32_t> counts(shape.players + std::size_t{1});
        const double draws = static_cast<double>(shape.players) * shape.rounds;
        std::vector<double> machine, one_ms, all_ms, linear, of_machine, busy, switches;
        // Warm-up: the histogram's pages and both pools' workers.
        static_cast<void>(timed_call(one, rng, counts, shape));
        static_cast<void>(timed_call(wide, rng, counts, shape));
        for (int r = 0; r < repeats; ++r) {
            const double alone = kernel_seconds_per_draw(shape, 1);
            const double together = kernel_seconds_per_draw(shape, cpus);
            machine.push_back(100 * alone / together);
            const double single = timed_call(one, rng, counts, shape).seconds;
            const Call call = timed_call(wide, rng, counts, shape);
            one_ms.push_back(single * 1e3);
            all_ms.push_back(call.seconds * 1e3);
            linear.push_back(100 * single / (call.seconds * cpus));
            of_machine.push_back(100 * together * draws / (call.seconds * cpus));
            busy.push_back(100 * call.cpu_seconds / (call.seconds * cpus));
            switches.push_back(static_cast<double>(call.switches));
        }
        const std::string label = std::string{shape.name} + " " + std::to_string(shape.players) +
                                  " x " + std::to_string(shape.rounds);
        std::printf("%-28s %9.2f %9.2f %9.1f %9.1f %10.1f %7.1f %9.0f\n", label.c_str(),
                    median(one_ms), median(all_ms), median(linear), median(machine),
                    median(of_machine), median(busy), median(switches));
    }
    return 0;
}
