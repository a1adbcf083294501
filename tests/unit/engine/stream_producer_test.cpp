#include "chunk_test_support.hpp"
#include "engine/stream_producer.hpp"
#include "kernel_test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmere::engine {
namespace {

using namespace testing_support;

/// The jobs a producer posts, run one at a time on the test's thread when the test says.
class JobQueue {
  public:
    [[nodiscard]] StreamProducer::Post post() {
        return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    }
    [[nodiscard]] std::size_t size() const { return jobs_.size(); }
    void run_oldest() {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
    }
    void run_newest() {
        auto job = std::move(jobs_.back());
        jobs_.pop_back();
        job();
    }

  private:
    std::deque<std::function<void()>> jobs_;
};

/// 100 rounds of 10 players in chunks of 10 rounds, batches of two chunks: five batches, at most
/// three held and two in flight. Every draw runs on the test's thread.
constexpr RunShape SHAPE{.total_players = 10, .p = 0.3, .rounds = 100, .chunk_rounds = 10};
/// Each job posts the batches it claims, so that the test chooses the order of all of them.
constexpr ProducerTuning TUNING{.batch_draws = std::uint64_t{1} << 26,
                                .batch_rounds = 20,
                                .batches_in_flight = 2,
                                .batches_held = 3,
                                .next_on_same_thread = false};
/// Batches of one chunk, ten of them: at most five held and three in flight.
constexpr ProducerTuning THREE_IN_FLIGHT{.batch_draws = std::uint64_t{1} << 26,
                                         .batch_rounds = 10,
                                         .batches_in_flight = 3,
                                         .batches_held = 5,
                                         .next_on_same_thread = false};
/// TUNING with each job going on with the first batch it claims.
constexpr ProducerTuning SAME_THREAD{.batch_draws = std::uint64_t{1} << 26,
                                     .batch_rounds = 20,
                                     .batches_in_flight = 2,
                                     .batches_held = 3};

enum class Op {
    run_oldest, ///< run the job posted first
    run_newest, ///< run the job posted last: batches ending out of order
    take,       ///< the consumer takes the next chunk, which must be the reference's
    take_none,  ///< the consumer finds no chunk
    wait,       ///< the consumer waits (when_ready), counting its wake-ups
    drop,       ///< the consumer goes: the producer is dropped
};

struct Step {
    Op op;
    std::size_t queued;                 ///< jobs posted and not run, after the step
    std::optional<ProducerPhase> phase; ///< after the step, while the producer is there
    int wakes;                          ///< wake-ups the consumer has had so far
    bool held = true;                   ///< whether the producer still holds its memory
};

struct Script {
    std::string_view name;
    int refuse_from; ///< the gate call from which the gate refuses; 0: never
    std::vector<Step> steps;
    int gate_calls;    ///< the gate's calls after the last step: one per batch that ran
    bool over = false; ///< whether the consumer sees the end after the last step, if it is there
    ProducerTuning tuning = TUNING;
};

using enum Op;
constexpr auto running = ProducerPhase::running;
constexpr auto parked = ProducerPhase::parked;
constexpr auto ended = ProducerPhase::ended;
constexpr auto failed = ProducerPhase::failed;

/// Park, resume, wake and stop, in the orders that matter, without threads: each step's jobs in
/// the queue, the producer's phase and the consumer's wake-ups.
TEST(StreamProducer, ParksResumesWakesAndStopsInEveryOrder) {
    const Script scripts[] = {
        {"two batches start at once, a third as the first ends, then it parks until a batch is "
         "taken; the last batch ends it",
         0,
         {{run_oldest, 2, running, 0},
          {run_oldest, 1, running, 0},
          {run_oldest, 0, parked, 0},
          {wait, 0, parked, 1}, // chunks are ready: woken at once
          {take, 0, parked, 1},
          {take, 1, running, 1}, // the first batch is taken: room for the fourth
          {take, 1, running, 1},
          {take, 2, running, 1},
          {take, 2, running, 1},
          {take, 2, running, 1}, // the third batch is taken, and the fifth is the last
          {take_none, 2, running, 1},
          {wait, 2, running, 1},
          {run_oldest, 1, running, 2}, // the resumed producer wakes the waiting consumer
          {run_oldest, 0, ended, 2},
          {take, 0, ended, 2},
          {take, 0, ended, 2},
          {take, 0, ended, 2},
          {take, 0, ended, 2},
          {take_none, 0, ended, 2}},
         5,
         true},
        {"a wait is woken by the batch that readies the next chunk, not by a later one that ends "
         "first",
         0,
         {{wait, 2, running, 0},
          {run_newest, 2, running, 0}, // the second batch is in; a third is claimed
          {take_none, 2, running, 0},
          {run_oldest, 1, running, 1},
          {take, 1, running, 1},
          {take, 2, running, 1}, // the first batch is taken: room for the fourth
          {take, 2, running, 1}},
         2},
        {"the gate refuses a batch: the stream fails, the waiting consumer is woken, the batch in "
         "flight is stopped and nothing more is started",
         2,
         {{run_oldest, 2, running, 0},
          {take, 2, running, 0},
          {take, 2, running, 0},
          {wait, 2, running, 0},
          {run_oldest, 1, failed, 1},
          {take_none, 1, failed, 1},
          {run_oldest, 0, failed, 1}},
         2,
         true},
        {"a consumer that goes while two batches are in flight: both end without a draw, and "
         "everything goes with the last",
         0,
         {{drop, 2, std::nullopt, 0, true},
          {run_oldest, 1, std::nullopt, 0, true},
          {run_oldest, 0, std::nullopt, 0, false}},
         0},
        {"a consumer that goes while the producer is parked: everything goes at once",
         0,
         {{run_oldest, 2, running, 0},
          {run_oldest, 1, running, 0},
          {run_oldest, 0, parked, 0},
          {drop, 0, std::nullopt, 0, false}},
         3},
        {"three batches in flight: each that ends starts the next until five are held; each taken "
         "starts one more, up to three in flight",
         0,
         {{run_oldest, 3, running, 0}, // the fourth is claimed as the first ends
          {run_oldest, 3, running, 0}, // and the fifth
          {run_oldest, 2, running, 0}, // five are held
          {run_oldest, 1, running, 0},
          {run_oldest, 0, parked, 0},
          {take, 1, running, 0}, // the first is taken: room for the sixth
          {take, 2, running, 0},
          {take, 3, running, 0},
          {take, 3, running, 0},       // three in flight: room, but no more start
          {run_newest, 3, running, 0}, // the eighth ends first; the ninth is claimed
          {take, 3, running, 0},
          {take_none, 3, running, 0},
          {wait, 3, running, 0},
          {run_oldest, 3, running, 1}, // the sixth readies the next chunk; the tenth starts
          {drop, 3, std::nullopt, 1, true},
          {run_oldest, 2, std::nullopt, 1, true},
          {run_oldest, 1, std::nullopt, 1, true},
          {run_oldest, 0, std::nullopt, 1, false}},
         7,
         false,
         THREE_IN_FLIGHT},
        {"a job goes on with the batch it claims as its own ends, posting nothing; a batch the "
         "consumer frees room for is posted",
         0,
         {{run_oldest, 1, running, 0}, // the first batch, then the third on the same job
          {run_oldest, 0, parked, 0},  // the second: three are held
          {take, 0, parked, 0},
          {take, 1, running, 0}, // the first batch is taken: the fourth is posted
          {run_oldest, 0, parked, 0},
          {drop, 0, std::nullopt, 0, false}},
         4,
         false,
         SAME_THREAD},
    };
    EnginePool pool{1};
    const auto start = seed_state(7);
    const auto expected = reference_chunks(SHAPE, start);
    EXPECT_EQ(StreamProducer::ahead_bytes(SHAPE, TUNING), 3 * 20 * sizeof(std::uint32_t));
    EXPECT_EQ(StreamProducer::ahead_bytes(SHAPE, THREE_IN_FLIGHT), 5 * 10 * sizeof(std::uint32_t));
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        JobQueue queue;
        int gate_calls = 0;
        int wakes = 0;
        auto memory = std::make_shared<int>(0); // what the gate holds for the stream
        const std::weak_ptr<int> watch = memory;
        auto gate = [memory = std::move(memory), &gate_calls, &script](const RoundsRun&) {
            ++gate_calls;
            return script.refuse_from == 0 || gate_calls < script.refuse_from;
        };
        auto producer = StreamProducer::start(SHAPE, SimRng::from_state(start), 0, pool,
                                              queue.post(), std::move(gate), script.tuning);
        ASSERT_TRUE(producer);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const auto& step = script.steps[i];
            SCOPED_TRACE(i);
            switch (step.op) {
            case run_oldest:
                queue.run_oldest();
                break;
            case run_newest:
                queue.run_newest();
                break;
            case take:
                ASSERT_LT(taken, expected.size());
                expect_chunk(producer->fold_next(), expected[taken++]);
                break;
            case take_none:
                EXPECT_FALSE(producer->fold_next());
                break;
            case wait:
                producer->when_ready([&wakes] { ++wakes; });
                break;
            case drop:
                producer.reset();
                break;
            }
            EXPECT_EQ(queue.size(), step.queued);
            EXPECT_EQ(wakes, step.wakes);
            EXPECT_EQ(!watch.expired(), step.held);
            if (step.phase) {
                ASSERT_TRUE(producer);
                EXPECT_EQ(producer->phase(), *step.phase);
            }
        }
        if (producer) {
            EXPECT_EQ(producer->over(), script.over);
        }
        EXPECT_EQ(gate_calls, script.gate_calls);
    }
}

/// Runs each posted job on a thread of its own, and joins them all when it goes.
class Threads {
  public:
    Threads() = default;
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() {
        for (;;) {
            std::vector<std::jthread> done;
            {
                const std::lock_guard lock{mutex_};
                done.swap(threads_);
            }
            if (done.empty())
                return;
        }
    }
    [[nodiscard]] StreamProducer::Post post() {
        return [this](std::function<void()> job) {
            const std::lock_guard lock{mutex_};
            threads_.emplace_back(std::move(job));
        };
    }

  private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

/// Every chunk, as the consumer takes it, waiting whenever it finds none.
void take_all(StreamProducer& producer, const std::vector<Expected>& expected) {
    std::mutex mutex;
    std::condition_variable woken;
    bool ready = false;
    std::size_t taken = 0;
    for (;;) {
        if (const auto chunk = producer.fold_next()) {
            if (taken < expected.size())
                expect_chunk(chunk, expected[taken]);
            ++taken;
            continue;
        }
        if (producer.over())
            break;
        producer.when_ready([&] {
            const std::lock_guard lock{mutex};
            ready = true;
            woken.notify_one();
        });
        std::unique_lock lock{mutex};
        woken.wait(lock, [&] { return ready; });
        ready = false;
    }
    EXPECT_EQ(taken, expected.size());
}

/// Batches that overlap on the engine pool, each started at the generator's jump past the one
/// before, and ending in any order: every chunk is still the reference's.
TEST(StreamProducer, OverlappingBatchesGiveTheReferencesChunks) {
    EnginePool pool{3, {.inline_draws = 0, .min_piece_draws = 1, .max_piece_draws = 4096}};
    const ProducerTuning tunings[] = {
        {.batch_draws = std::uint64_t{1} << 26, .batch_rounds = 1}, // a batch a chunk
        {.batch_draws = std::uint64_t{1} << 26, .batch_rounds = 3000},
        {},
        {.batch_draws = std::uint64_t{1} << 26,
         .batch_rounds = 1,
         .batches_in_flight = MAX_BATCHES_IN_FLIGHT,
         .batches_held = MAX_BATCHES_IN_FLIGHT},
    };
    for (const auto& shape : SHAPES) {
        SCOPED_TRACE(testing::Message() << shape.total_players << " players, " << shape.rounds
                                        << " rounds by " << shape.chunk_rounds);
        const auto start = seed_state(static_cast<std::uint8_t>(shape.total_players));
        const auto expected = reference_chunks(shape, start);
        for (const auto& tuning : tunings) {
            SCOPED_TRACE(testing::Message() << tuning.batch_rounds << " rounds a batch, "
                                            << tuning.batches_in_flight << " in flight");
            auto gated = std::make_shared<std::uint32_t>(0);
            {
                Threads threads;
                auto producer = StreamProducer::start(
                    shape, SimRng::from_state(start), 0, pool, threads.post(),
                    [gated](const RoundsRun& run) {
                        *gated = run.rounds;
                        return true;
                    },
                    tuning);
                ASSERT_TRUE(producer);
                take_all(*producer, expected);
                EXPECT_EQ(producer->phase(), ProducerPhase::ended);
            }
            EXPECT_EQ(*gated, shape.rounds); // the last gate call saw every round
        }
    }
}

} // namespace
} // namespace quillmere::engine
