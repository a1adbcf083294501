/*
 * Runs whole simulations on an engine pool and checks the single answer that comes back, then
 * checks which requests count as small. Draw rates of 0 and 1 make the histogram exact; for other
 * rates the tests rely on sums and on the ends of the histogram. The answer's counts are read
 * through `reported(max_wins)`, so the histogram and the summary in one result are checked against
 * each other.
 */
#include "api/one_shot.hpp"
#include "api/simulate.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quillmere::api {
namespace {

/// The answer's reported histogram, entries 0 ... max_wins.
std::vector<std::uint32_t> entries(const SimResult& result) {
    const auto reported = result.counts.reported(result.max_wins);
    std::vector<std::uint32_t> every(reported.size());
    for (std::size_t k = 0; k < every.size(); ++k)
        every[k] = reported[k];
    return every;
}

TEST(RunOneShot, AnswersWithTheShortenedHistogram) {
    // At rate 1 every player wins each round, so all 5 rounds land in entry 3. At rate 0 they land
    // in entry 0 and the histogram ends there, with one entry instead of four.
    const struct {
        EffectiveParams params;
        std::vector<std::uint32_t> counts;
        std::uint32_t min_wins;
        std::uint32_t max_wins;
    } cases[] = {
        {{1.0, 3, 5}, {0, 0, 0, 5}, 3, 3},
        {{0.0, 3, 5}, {5}, 0, 0},
        {{1.0, 1, 1}, {0, 1}, 1, 1},
    };
    engine::EnginePool pool{2};
    for (const auto& c : cases) {
        const auto result = run_one_shot(pool, c.params, {});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->draw_rate, c.params.draw_rate);
        EXPECT_EQ(result->total_players, c.params.total_players);
        EXPECT_EQ(result->rounds, c.params.rounds);
        EXPECT_EQ(entries(*result), c.counts);
        EXPECT_EQ(result->min_wins, c.min_wins);
        EXPECT_EQ(result->max_wins, c.max_wins);
    }
}

TEST(RunOneShot, CountsAddUpOverManyPieces) {
    // Pieces of a few rounds, and rounds cut into pieces.
    engine::EnginePool pool{3, {.inline_draws = 0, .min_piece_draws = 1, .max_piece_draws = 6000}};
    // A round of 5000 players stays under the limit of 6000 draws a piece, while one of 20000
    // exceeds it and must be cut.
    for (const std::uint32_t players : {5000u, 20000u}) {
        const auto result = run_one_shot(pool, {0.3, players, 1000}, {});
        ASSERT_TRUE(result.has_value());
        const auto counts = entries(*result);
        // Each round adds one to exactly one entry, so a piece lost or merged twice would move the
        // sum away from 1000.
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0u), 1000u);
        EXPECT_EQ(counts.size(), result->max_wins + 1u);
        EXPECT_NE(counts[result->min_wins], 0u);
        EXPECT_NE(counts[result->max_wins], 0u);
        EXPECT_EQ(engine::summarize_counts(counts),
                  (engine::WinSummary{result->min_wins, result->max_wins}));
    }
}

TEST(RunOneShot, StopsWhenAsked) {
    engine::EnginePool pool{2};
    // The stop is requested before the run starts, so the outcome does not depend on timing. A
    // stopped run has to report a failure, not a partial histogram.
    std::stop_source source;
    source.request_stop();
    const auto result = run_one_shot(pool, {0.1, 200, 4'000'000'000u}, source.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RunFailure::stopped);
}

TEST(SmallOneShot, RunsOfFewDrawsAndRejectionsAreAnsweredAtOnce) {
    // The size is players times rounds, with 262144 the last small value: 200 x 1000 = 200000 is
    // below it, and 262145 is over it whichever factor carries it.
    const struct {
        std::string_view target;
        bool small;
    } cases[] = {
        {"/api/simulate?total_players=1&rounds=1", true},
        {"/api/simulate?total_players=200&rounds=1000", true},
        {"/api/simulate?total_players=262144&rounds=1", true},
        {"/api/simulate?total_players=262145&rounds=1", false},
        {"/api/simulate?total_players=1&rounds=262145", false},
        {"/api/simulate", false}, // the default run: 200 x 1,000,000
        {"/api/simulate?rounds=4294967295&total_players=65536", false},
        {"/api/simulate?rounds=x", true}, // rejected, nothing runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        net::Request request;
        request.target = c.target;
        EXPECT_EQ(small_one_shot(request), c.small);
    }
}

} // namespace
} // namespace quillmere::api
