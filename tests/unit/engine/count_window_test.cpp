#include "engine/count_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillmere::engine {
namespace {

std::vector<std::uint32_t> every_entry(const ReportedCounts& counts) {
    std::vector<std::uint32_t> entries;
    for (std::size_t k = 0; k < counts.size(); ++k)
        entries.push_back(counts[k]);
    return entries;
}

/// Counts that land below, inside and above the window: it grows to hold them, keeps what it
/// held, and reports entries 0 ... max_wins with the zeros below it.
TEST(CountWindow, GrowsToHoldEveryCountAndKeepsWhatItHeld) {
    auto window = CountWindow::covering(10, 12);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->first(), 10u);
    EXPECT_EQ(window->size(), 3u);
    EXPECT_EQ(window->bytes(), 12u);
    const std::pair<std::uint32_t, std::uint32_t> adds[] = {{11, 2}, {12, 1}, {3, 4}, {700, 1}};
    for (const auto& [k, n] : adds) {
        ASSERT_TRUE(window->cover(k, k));
        window->add(k, n);
    }
    EXPECT_FALSE(window->spoiled());
    EXPECT_LE(window->first(), 3u);
    EXPECT_GE(window->first() + window->size(), 701u);
    const std::pair<std::uint32_t, std::uint32_t> entries[] = {
        {0, 0}, {3, 4}, {10, 0}, {11, 2}, {12, 1}, {13, 0}, {700, 1}, {701, 0}, {5'000'000, 0}};
    for (const auto& [k, n] : entries)
        EXPECT_EQ(window->at(k), n) << k;

    auto far = CountWindow::covering(5, 6);
    ASSERT_TRUE(far);
    far->add(6, 9);
    EXPECT_EQ(every_entry(far->reported(6)), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(far->reported(6).zeros, 5u); // not stored
    EXPECT_EQ(every_entry(far->reported(5)), (std::vector<std::uint32_t>(6, 0)));
    EXPECT_EQ(every_entry(far->reported(2)), (std::vector<std::uint32_t>(3, 0)));
}

TEST(CountWindow, AViewOfAWholeHistogramNeverGrows) {
    std::vector<std::uint32_t> counts(5);
    auto view = CountWindow::over(counts);
    ASSERT_TRUE(view.cover(0, 4));
    view.add(4, 3);
    EXPECT_EQ(counts[4], 3u);
    EXPECT_EQ(view.bytes(), 0u); // the caller's
    EXPECT_FALSE(view.cover(2, 5));
    EXPECT_TRUE(view.spoiled());
}

/// Where a run's window starts: a few standard deviations around the mean, within 0 ... players.
TEST(LikelyCounts, SpansTheSpreadNotThePlayers) {
    const struct {
        std::uint32_t players;
        double p;
        CountRange within; ///< the range holds all of this
        std::uint32_t widest;
    } cases[] = {
        {1, 0.5, {0, 1}, 2},
        {1000, 0.0, {0, 0}, 60},
        {67'108'864, 1.0, {67'108'864, 67'108'864}, 60},
        {67'108'864, 0.5, {33'554'432 - 40'000, 33'554'432 + 40'000}, 100'000},
        {4'000'000'000u, 1e-9, {0, 30}, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.players << " players at " << c.p);
        const auto range = likely_counts(c.players, c.p);
        EXPECT_LE(range.low, c.within.low);
        EXPECT_GE(range.high, c.within.high);
        EXPECT_LE(range.high, c.players);
        EXPECT_LE(range.high - range.low + 1, c.widest);
    }
}

} // namespace
} // namespace quillmere::engine
