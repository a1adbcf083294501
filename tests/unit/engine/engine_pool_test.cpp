#include "engine/count_window.hpp"
#include "engine/engine_pool.hpp"
#include "kernel_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmere::engine {
namespace {

using namespace testing_support;

class EnginePoolKernels : public EachKernel {};

struct PoolOutcome {
    Outcome outcome;
    std::optional<WinSummary> range;
};

PoolOutcome pooled(EnginePool& pool, RoundsKernel kernel, const SimRng::State& start,
                   std::uint32_t players, double p, std::uint32_t rounds) {
    auto rng = SimRng::from_state(start);
    PoolOutcome result{{std::vector<std::uint32_t>(players + std::size_t{1}), {}}, {}};
    result.range = pool.run_rounds_with(kernel, rng, result.outcome.counts, players, p, rounds, {});
    result.outcome.state = rng.state();
    return result;
}

/// The reference outcome at seed 0x77 and p 0.3, made once per process: the largest takes a
/// second.
const Outcome& reference_at_0x77(std::uint32_t players, std::uint32_t rounds) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, Outcome> made;
    auto [it, fresh] = made.try_emplace({players, rounds});
    if (fresh)
        it->second = reference(seed_state(0x77), players, 0.3, rounds);
    return it->second;
}

/// Ways to cut calls: whole rounds per piece, rounds cut into pieces of a few draws, and on the
/// caller's thread in slices shorter than a round. Every call goes through them, however small.
constexpr PoolTuning SMALL_PIECE_TUNINGS[] = {
    {.inline_draws = 0, .min_piece_draws = 1, .max_piece_draws = 40},
    {.inline_draws = 0, .min_piece_draws = 1, .max_piece_draws = 4},
    {.inline_draws = std::uint64_t{1} << 40, .min_piece_draws = 1, .max_piece_draws = 5},
};
/// For a million players: the default pieces, with no call kept on the caller's thread.
constexpr PoolTuning ALWAYS_POOLED = {.inline_draws = 0};

TEST_P(EnginePoolKernels, SplitRunsMatchTheReference) {
    const std::uint32_t worker_counts[] = {1, 2, 3, 8};
    const std::uint32_t player_counts[] = {1, 7, 8, 9, 31, 33, 1'000'000};
    const std::uint32_t round_counts[] = {1, 2, 5, 1000}; // 2 and 5: fewer than 3 and 8 workers
    const auto start = seed_state(0x77);
    for (const std::uint32_t workers : worker_counts) {
        std::vector<std::unique_ptr<EnginePool>> small_piece_pools;
        for (const auto& tuning : SMALL_PIECE_TUNINGS)
            small_piece_pools.push_back(std::make_unique<EnginePool>(workers, tuning));
        EnginePool default_pieces{workers, ALWAYS_POOLED};
        for (const std::uint32_t players : player_counts) {
            for (const std::uint32_t rounds : round_counts) {
                SCOPED_TRACE(testing::Message() << workers << " workers, " << players
                                                << " players, " << rounds << " rounds");
                const auto& expected = reference_at_0x77(players, rounds);
                std::vector<EnginePool*> pools{&default_pieces};
                if (players < 100)
                    for (const auto& pool : small_piece_pools)
                        pools.push_back(pool.get());
                for (std::size_t i = 0; i < pools.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "pool " << i);
                    const auto got = pooled(*pools[i], GetParam(), start, players, 0.3, rounds);
                    EXPECT_EQ(got.outcome, expected);
                    // The range of a call's rounds is the summary of a histogram that held none.
                    EXPECT_EQ(got.range, summarize_counts(expected.counts));
                }
            }
        }
    }
}

TEST_P(EnginePoolKernels, ProbabilitiesAtTheEnds) {
    EnginePool pool{3, SMALL_PIECE_TUNINGS[1]};
    const auto start = seed_state(0x12);
    for (const double p : {0.0, 0x1p-64, BELOW_ONE, 1.0}) {
        for (const std::uint32_t players : {1u, 9u, 33u}) {
            SCOPED_TRACE(testing::Message() << "p " << p << ", " << players << " players");
            const auto expected = reference(start, players, p, 100);
            const auto got = pooled(pool, GetParam(), start, players, p, 100);
            EXPECT_EQ(got.outcome, expected);
            EXPECT_EQ(got.range, summarize_counts(expected.counts));
        }
    }
}

TEST(EnginePool, RoundWinsMatchTheReferenceRoundByRound) {
    const auto start = seed_state(0x31);
    std::vector<std::unique_ptr<EnginePool>> pools;
    for (const auto& tuning : SMALL_PIECE_TUNINGS)
        pools.push_back(std::make_unique<EnginePool>(3, tuning));
    pools.push_back(std::make_unique<EnginePool>(2, ALWAYS_POOLED));
    pools.push_back(std::make_unique<EnginePool>(2));
    const struct {
        std::uint32_t players, rounds;
        double p;
    } cases[] = {{1, 50, 0.3},     {9, 77, 0.3},        {33, 40, 0.5},
                 {200, 3000, 0.1}, {1'000'000, 3, 0.3}, {12, 5, 1.0}};
    for (const auto& c : cases) {
        // The reference, one round at a time: the entry that grew is the round's win count.
        auto reference_rng = SimRng::from_state(start);
        std::vector<std::uint32_t> counts(c.players + std::size_t{1});
        std::vector<std::uint32_t> expected;
        for (std::uint32_t round = 0; round < c.rounds; ++round) {
            const auto before = counts;
            run_rounds_reference(reference_rng, counts, c.players, c.p, 1);
            const auto grew = std::mismatch(counts.begin(), counts.end(), before.begin()).first;
            expected.push_back(static_cast<std::uint32_t>(grew - counts.begin()));
        }
        for (std::size_t i = 0; i < pools.size(); ++i) {
            if (c.players > 100 && i < std::size(SMALL_PIECE_TUNINGS))
                continue; // pieces of a few draws: too slow for many players
            SCOPED_TRACE(testing::Message() << c.players << " players, pool " << i);
            auto rng = SimRng::from_state(start);
            std::vector<std::uint32_t> wins(c.rounds);
            const auto range = pools[i]->run_round_wins(rng, wins, c.players, c.p, {});
            ASSERT_TRUE(range);
            EXPECT_EQ(wins, expected);
            const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
            EXPECT_EQ(*range, (WinSummary{*low, *high}));
            EXPECT_EQ(rng.state(), reference_rng.state());
        }
    }
    std::stop_source stop;
    stop.request_stop();
    auto rng = SimRng::from_state(start);
    std::vector<std::uint32_t> wins(10);
    EXPECT_FALSE(pools.back()->run_round_wins(rng, wins, 9, 0.3, stop.get_token()));
    EXPECT_EQ(rng.state(), start);
}

TEST(PlanPieces, EveryDrawIsInExactlyOnePieceAndTheWorkersEndTogether) {
    const std::uint32_t worker_counts[] = {1, 2, 3, 7, 8, 15};
    const struct {
        std::uint32_t players, rounds;
    } shapes[] = {{1, 1},          {7, 5},           {200, 1000},       {200, 1'000'000},
                  {10, 1'000'000}, {1'000'000, 100}, {4096, 3},         {1000, 10'000'000},
                  {67'108'864, 3}, {5'000'000, 1},   {1, 4'294'967'295}};
    const PoolTuning tunings[] = {{},
                                  {.min_piece_draws = 1, .max_piece_draws = 40},
                                  {.min_piece_draws = 1, .max_piece_draws = 4}};
    for (const std::uint32_t workers : worker_counts) {
        for (const auto& shape : shapes) {
            for (std::size_t t = 0; t < std::size(tunings); ++t) {
                const auto& tuning = tunings[t];
                const std::uint64_t draws = std::uint64_t{shape.players} * shape.rounds;
                if (t > 0 && draws > 100'000)
                    continue; // pieces of a few draws: too many to walk
                for (const std::uint32_t lanes : {1u, 8u, 16u}) {
                    SCOPED_TRACE(testing::Message()
                                 << workers << " workers, " << shape.players << " x "
                                 << shape.rounds << ", tuning " << t << ", " << lanes << " lanes");
                    const auto plan =
                        plan_pieces(workers, shape.players, shape.rounds, lanes, tuning);
                    ASSERT_GE(plan.pieces, 1u);
                    ASSERT_LE(plan.pieces_per_round, shape.players);
                    if (plan.pieces_per_round > 1) {
                        ASSERT_EQ(plan.pieces, std::uint64_t{plan.pieces_per_round} * shape.rounds);
                    } else if (plan.rounds_per_piece > lanes) {
                        EXPECT_EQ(plan.rounds_per_piece % lanes, 0u);
                    }
                    // In order, each piece starts where the last ended, and the last ends at the
                    // call's end; the workers, each taking the next piece when free, finish
                    // close to together.
                    std::vector<std::uint64_t> busy(workers);
                    std::uint64_t next = 0;
                    for (std::uint64_t i = 0; i < plan.pieces; ++i) {
                        const auto span = piece_span(plan, shape.players, shape.rounds, i);
                        ASSERT_EQ(span.first_draw, next) << "piece " << i;
                        ASSERT_GE(span.draws, 1u) << "piece " << i;
                        ASSERT_LE(span.draws, tuning.max_piece_draws) << "piece " << i;
                        if (plan.pieces_per_round == 1) {
                            ASSERT_EQ(span.first_draw,
                                      std::uint64_t{span.first_round} * shape.players);
                            ASSERT_EQ(span.draws, std::uint64_t{span.round_count} * shape.players);
                        } else {
                            ASSERT_EQ(span.first_round, span.first_draw / shape.players);
                        }
                        next += span.draws;
                        *std::min_element(busy.begin(), busy.end()) +=
                            span.draws + PIECE_COST_DRAWS;
                    }
                    ASSERT_EQ(next, draws);
                    const double ideal = static_cast<double>(draws) / static_cast<double>(workers);
                    if (t == 0 && ideal >= 4.0 * static_cast<double>(tuning.min_piece_draws)) {
                        const auto longest = *std::max_element(busy.begin(), busy.end());
                        EXPECT_LE(static_cast<double>(longest),
                                  1.06 * ideal + static_cast<double>(PIECE_COST_DRAWS))
                            << plan.pieces << " pieces of " << plan.rounds_per_piece << " rounds, "
                            << plan.pieces_per_round << " per round";
                    }
                }
            }
        }
    }
}

TEST(EnginePool, NoPlayersWinNothingAndDrawNothing) {
    EnginePool pool{2, ALWAYS_POOLED};
    auto rng = SimRng::from_state(seed_state(6));
    std::vector<std::uint32_t> counts(1);
    EXPECT_EQ(pool.run_rounds(rng, counts, 0, 0.5, 7, {}), (WinSummary{0, 0}));
    EXPECT_EQ(counts, std::vector<std::uint32_t>{7});
    EXPECT_EQ(rng.state(), seed_state(6));
}

INSTANTIATE_TEST_SUITE_P(Each, EnginePoolKernels, testing::ValuesIn(ALL_ROUNDS_KERNELS),
                         EnginePoolKernels::name);

TEST(EnginePool, ConcurrentCallsShareTheWorkers) {
    EnginePool pool{3};
    const struct {
        std::uint32_t players;
        std::uint32_t rounds;
    } calls[] = {{200, 20000}, {5000, 700}, {1'000'000, 3}, {9, 100}, {200, 1}};
    std::vector<PoolOutcome> got(std::size(calls));
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            callers.emplace_back([&, i] {
                auto rng = SimRng::from_state(seed_state(static_cast<std::uint8_t>(i + 1)));
                got[i].outcome.counts.resize(calls[i].players + std::size_t{1});
                got[i].range = pool.run_rounds(rng, got[i].outcome.counts, calls[i].players, 0.1,
                                               calls[i].rounds, {});
                got[i].outcome.state = rng.state();
            });
        }
    }
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        const auto expected = reference(seed_state(static_cast<std::uint8_t>(i + 1)),
                                        calls[i].players, 0.1, calls[i].rounds);
        EXPECT_EQ(got[i].outcome, expected);
        EXPECT_EQ(got[i].range, summarize_counts(expected.counts));
    }
}

TEST(EnginePool, ALongRunDoesNotHoldUpAShortOne) {
    // One worker, busy with a run of hours when a short run of many pieces comes.
    EnginePool pool{1, {.inline_draws = 0, .min_piece_draws = 1, .max_piece_draws = 1 << 16}};
    std::stop_source stop_long;
    std::atomic<bool> short_done{false};
    std::jthread long_run{[&] {
        auto rng = SimRng::from_state(seed_state(8));
        std::vector<std::uint32_t> counts(201);
        static_cast<void>(
            pool.run_rounds(rng, counts, 200, 0.1, 4'000'000'000u, stop_long.get_token()));
    }};
    // Stops the long run in any case, so that a pool that serves runs one after another fails
    // below instead of hanging.
    std::jthread deadline{[&](const std::stop_token& cancel) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock{mutex};
        never.wait_for(lock, cancel, std::chrono::seconds{60}, [] { return false; });
        stop_long.request_stop();
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{20}); // the long run has the worker
    const auto start = seed_state(9);
    const auto got = pooled(pool, RoundsKernel::scalar, start, 200, 0.1, 2000);
    short_done = !stop_long.stop_requested();
    stop_long.request_stop();
    deadline.request_stop();
    EXPECT_TRUE(short_done);
    EXPECT_EQ(got.outcome, reference(start, 200, 0.1, 2000));
}

TEST(EnginePool, StopsARunOfAnySizeAndServesTheNext) {
    EnginePool pool{2};
    const struct {
        std::uint32_t players;
        std::uint32_t rounds;
    } calls[] = {
        {200, 4'000'000'000u},    // pieces of whole rounds
        {67'108'864, 1'000'000u}, // rounds cut into pieces
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.players);
        const auto likely = likely_counts(call.players, 0.1);
        auto counts = CountWindow::covering(likely.low, likely.high);
        ASSERT_TRUE(counts.has_value());
        auto rng = SimRng::from_state(seed_state(3));
        std::stop_source stop;
        std::jthread stopper{[&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
            stop.request_stop();
        }};
        // Without the stop this would run for hours.
        EXPECT_EQ(pool.run_rounds(rng, *counts, call.players, 0.1, call.rounds, stop.get_token()),
                  std::nullopt);
        EXPECT_EQ(rng.state(), seed_state(3));
    }
    const auto start = seed_state(4);
    EXPECT_EQ(pooled(pool, kernel_for(200, 20000), start, 200, 0.1, 20000).outcome,
              reference(start, 200, 0.1, 20000));
}

TEST(EnginePool, AStopThatFiredBeforeRunsNothing) {
    EnginePool pool{2};
    std::stop_source stop;
    stop.request_stop();
    for (const std::uint32_t rounds : {1u, 1'000'000u}) {
        auto rng = SimRng::from_state(seed_state(5));
        std::vector<std::uint32_t> counts(201);
        EXPECT_EQ(pool.run_rounds(rng, counts, 200, 0.1, rounds, stop.get_token()), std::nullopt);
        EXPECT_EQ(counts, std::vector<std::uint32_t>(201));
        EXPECT_EQ(rng.state(), seed_state(5));
    }
}

/// A window that starts at one entry far from where the counts fall grows to hold them, on
/// every way a call is cut (pieces of whole rounds into local histograms or win counts, rounds cut
/// into pieces, slices on the caller's thread): its entries are the reference histogram's.
TEST(EnginePool, AWindowGrowsToTheReferenceHistogram) {
    const struct {
        std::uint32_t players, rounds;
        double p;
    } calls[] = {{300, 2000, 0.3}, {5000, 300, 0.7}, {1, 5000, 0.5}, {40, 1000, 1.0}};
    for (const auto& tuning : SMALL_PIECE_TUNINGS) {
        EnginePool pool{3, tuning};
        for (const auto& call : calls) {
            SCOPED_TRACE(testing::Message()
                         << call.players << " players, max piece " << tuning.max_piece_draws);
            const auto start = seed_state(0x31);
            const auto want = reference(start, call.players, call.p, call.rounds);
            auto window = CountWindow::covering(0, 0);
            ASSERT_TRUE(window);
            auto rng = SimRng::from_state(start);
            const auto range = pool.run_rounds(rng, *window, call.players, call.p, call.rounds, {});
            ASSERT_TRUE(range);
            EXPECT_EQ(*range, summarize_counts(want.counts));
            EXPECT_FALSE(window->spoiled());
            std::vector<std::uint32_t> got(call.players + std::size_t{1});
            for (std::uint32_t k = 0; k <= call.players; ++k)
                got[k] = window->at(k);
            EXPECT_EQ(got, want.counts);
            EXPECT_EQ(rng.state(), want.state);
        }
    }
}

} // namespace
} // namespace quillmere::engine
