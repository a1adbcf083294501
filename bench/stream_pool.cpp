// A stream's producer against the one-shot call of the same run, inside one process, without the
// serving layer: the time from the producer's start to its last chunk folded, over the time of
// one run_rounds call on the same pool just before it, REPEATS times for each producer setting
// below in turn; medians of the ratios from one pair. Beside them, the process's CPU time and
// context switches (all threads) over those of the one-shot. What is left of a stream's cost over
// HTTP is then the serving layer's.
//   stream_pool [REPEATS]     run it under taskset to choose the CPUs
#include "engine/chunked_run.hpp"
#include "engine/engine_pool.hpp"
#include "engine/stream_producer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using quillmere::engine::EnginePool;
using quillmere::engine::ProducerTuning;
using quillmere::engine::RunShape;
using quillmere::engine::SimRng;
using quillmere::engine::StreamProducer;

/// Threads that run posted jobs, as the program's blocking pool does: a few, kept between jobs.
class Jobs {
  public:
    explicit Jobs(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this](const std::stop_token& stop) { serve(stop); });
    }
    ~Jobs() {
        for (auto& thread : threads_)
            thread.request_stop();
        ready_.notify_all();
    }
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock{mutex_};
            queue_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    void serve(const std::stop_token& stop) {
        std::unique_lock lock{mutex_};
        while (ready_.wait(lock, stop, [&] { return !queue_.empty(); })) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> threads_; // last: joined first
};

/// What a run took: its wall time, and the CPU time and context switches of the whole process.
struct Cost {
    double seconds = 0;
    double cpu_seconds = 0;
    double switches = 0;
};

/// The process's CPU time and context switches so far.
Cost process_usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {0, seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

/// Measures `run`.
template <typename Run> Cost measure(Run&& run) {
    const Cost before = process_usage();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Cost after = process_usage();
    return {seconds, after.cpu_seconds - before.cpu_seconds, after.switches - before.switches};
}

/// A producer of `shape` from its start to its last chunk folded, the consumer waiting for each
/// chunk as a connection does.
void stream(EnginePool& pool, Jobs& jobs, const RunShape& shape, const ProducerTuning& tuning) {
    std::mutex mutex;
    std::condition_variable woken;
    bool rung = false;
    auto producer = StreamProducer::start(
        shape, SimRng::from_os_random(), 1, pool,
        [&jobs](std::function<void()> job) { jobs.post(std::move(job)); },
        [](const auto&) { return true; }, tuning);
    if (!producer)
        std::abort();
    for (;;) {
        if (const auto chunk = producer->fold_next()) {
            if (chunk->last)
                break;
            continue;
        }
        if (producer->over())
            break;
        producer->when_ready([&] {
            const std::lock_guard lock{mutex};
            rung = true;
            woken.notify_one();
        });
        std::unique_lock lock{mutex};
        woken.wait(lock, [&] { return rung; });
        rung = false;
    }
}

void one_shot(EnginePool& pool, const RunShape& shape) {
    std::vector<std::uint32_t> counts(shape.total_players + std::size_t{1});
    auto rng = SimRng::from_os_random();
    static_cast<void>(pool.run_rounds(rng, counts, shape.total_players, shape.p, shape.rounds, {}));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    EnginePool pool{quillmere::engine::usable_cpus()};
    Jobs jobs{4};
    struct Sized {
        const char* name;
        ProducerTuning tuning;
    };
    const Sized sizes[] = {{"default", {}},
                           {"2 in flight, 3 held", {.batches_in_flight = 2, .batches_held = 3}},
                           {"batches <= 240,000 rounds", {.batch_rounds = 240'000}}};
    struct Run {
        const char* name;
        RunShape shape;
    };
    const Run runs[] = {{"200 x 1,000,000", {200, 0.1, 1'000'000, 1000}},
                        {"1000 x 10,000,000", {1000, 0.1, 10'000'000, 1000}}};
    std::printf("engine workers: %u; medians of %d pairs taken in turn\n", pool.workers(), repeats);
    std::printf("%-18s %-26s %11s %10s %7s %9s %9s %9s\n", "run", "producer", "one-shot ms",
                "stream ms", "ratio", "cpu ratio", "stream cs", "once cs");
    for (const auto& run : runs) {
        stream(pool, jobs, run.shape, {}); // warm-up
        const std::size_t n = std::size(sizes);
        std::vector<std::vector<double>> once(n), streamed(n), ratio(n), cpu(n), switches(n),
            once_switches(n);
        for (int r = 0; r < repeats; ++r) {
            for (std::size_t s = 0; s < n; ++s) {
                const Cost alone = measure([&] { one_shot(pool, run.shape); });
                const Cost took = measure([&] { stream(pool, jobs, run.shape, sizes[s].tuning); });
                once[s].push_back(alone.seconds * 1e3);
                streamed[s].push_back(took.seconds * 1e3);
                ratio[s].push_back(took.seconds / alone.seconds);
                cpu[s].push_back(took.cpu_seconds / alone.cpu_seconds);
                switches[s].push_back(took.switches);
                once_switches[s].push_back(alone.switches);
            }
        }
        for (std::size_t s = 0; s < n; ++s)
            std::printf("%-18s %-26s %11.2f %10.2f %7.3f %9.3f %9.0f %9.0f\n", run.name,
                        sizes[s].name, median(once[s]), median(streamed[s]), median(ratio[s]),
                        median(cpu[s]), median(switches[s]), median(once_switches[s]));
    }
    return 0;
}
