// A stream's producer against the one-shot call of the same run, inside one process, without the
// serving layer: the time from the producer's start to its last chunk folded, over the time of
// one run_rounds call on the same pool, taken in turn REPEATS times; medians of the ratios from
// one round, for each batch size below. What is left of a stream's cost over HTTP is then the
// serving layer's.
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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Seconds from the start of a producer of `shape` to its last chunk folded, the consumer waiting
/// for each chunk as a connection does.
double stream_seconds(EnginePool& pool, Jobs& jobs, const RunShape& shape,
                      const ProducerTuning& tuning) {
    std::mutex mutex;
    std::condition_variable woken;
    bool rung = false;
    const auto start = std::chrono::steady_clock::now();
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
    return seconds_since(start);
}

double one_shot_seconds(EnginePool& pool, const RunShape& shape) {
    std::vector<std::uint32_t> counts(shape.total_players + std::size_t{1});
    auto rng = SimRng::from_os_random();
    const auto start = std::chrono::steady_clock::now();
    static_cast<void>(pool.run_rounds(rng, counts, shape.total_players, shape.p, shape.rounds, {}));
    return seconds_since(start);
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
    const Sized sizes[] = {{"default batches", {}},
                           {"batches <= 240,000 rounds", {.batch_rounds = 240'000}}};
    struct Run {
        const char* name;
        RunShape shape;
    };
    const Run runs[] = {{"200 x 1,000,000", {200, 0.1, 1'000'000, 1000}},
                        {"1000 x 10,000,000", {1000, 0.1, 10'000'000, 1000}}};
    std::printf("engine workers: %u; medians of %d rounds taken in turn\n", pool.workers(),
                repeats);
    std::printf("%-20s %-28s %12s %12s %8s\n", "run", "producer", "one-shot ms", "stream ms",
                "ratio");
    for (const auto& run : runs) {
        static_cast<void>(stream_seconds(pool, jobs, run.shape, {})); // warm-up
        std::vector<double> once;
        std::vector<std::vector<double>> streamed(std::size(sizes)), ratio(std::size(sizes));
        for (int r = 0; r < repeats; ++r) {
            const double alone = one_shot_seconds(pool, run.shape);
            once.push_back(alone * 1e3);
            for (std::size_t s = 0; s < std::size(sizes); ++s) {
                const double took = stream_seconds(pool, jobs, run.shape, sizes[s].tuning);
                streamed[s].push_back(took * 1e3);
                ratio[s].push_back(took / alone);
            }
        }
        for (std::size_t s = 0; s < std::size(sizes); ++s)
            std::printf("%-20s %-28s %12.2f %12.2f %8.3f\n", run.name, sizes[s].name, median(once),
                        median(streamed[s]), median(ratio[s]));
    }
    return 0;
}
