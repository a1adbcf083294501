#include "api/one_shot.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quillmere::api {
namespace {

TEST(RunOneShot, AnswersWithTheShortenedHistogram) {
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
    for (const auto& c : cases) {
        const auto result = run_one_shot(c.params, {});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->draw_rate, c.params.draw_rate);
        EXPECT_EQ(result->total_players, c.params.total_players);
        EXPECT_EQ(result->rounds, c.params.rounds);
        EXPECT_EQ(result->counts, c.counts);
        EXPECT_EQ(result->min_wins, c.min_wins);
        EXPECT_EQ(result->max_wins, c.max_wins);
        EXPECT_GE(result->elapsed_ms, 0.0);
    }
}

TEST(RunOneShot, CountsAddUpOverManySlices) {
    // 5000 players make slices of 209 rounds, so this run takes several.
    const auto result = run_one_shot({0.3, 5000, 1000}, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::accumulate(result->counts.begin(), result->counts.end(), 0u), 1000u);
    EXPECT_EQ(result->counts.size(), result->max_wins + 1u);
    EXPECT_NE(result->counts[result->min_wins], 0u);
    EXPECT_NE(result->counts[result->max_wins], 0u);
}

TEST(RunOneShot, StopsWhenAsked) {
    std::stop_source source;
    source.request_stop();
    const auto result = run_one_shot({0.1, 200, 4'000'000'000u}, source.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RunFailure::stopped);
}

} // namespace
} // namespace quillmere::api
