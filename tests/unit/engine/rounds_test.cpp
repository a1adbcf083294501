/*
 * Checks how rounds of independent players are simulated and tallied. A probability becomes a
 * 64-bit threshold, and a player wins when a generator output is below it; probability 1 skips the
 * draw. counts[k] gathers the rounds with k winners, so a histogram needs one entry more than
 * there are players. summarize_counts and reported_counts then find its non-zero range and cut off
 * its tail. Fixed seeds let exact histograms and end states be compared.
 */
#include "engine/rounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace quillmere::engine {
namespace {

// A power of two, so multiplying or dividing by it here changes only a double's exponent and loses
// no bits.
constexpr double TWO_POW_64 = 18446744073709551616.0;

// The fixed byte at index 9 keeps the seed non-zero even for first_byte 0, so the bytes become the
// state unchanged.
SimRng seeded(std::uint8_t first_byte) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = first_byte;
    seed[9] = 0x5a;
    return SimRng::from_seed_bytes(seed);
}

// Takes the generator by value, so the caller's own stays where it was and can still be run.
SimRng::State advanced(SimRng rng, std::uint64_t steps) {
    for (std::uint64_t i = 0; i < steps; ++i)
        static_cast<void>(rng.next_output());
    return rng.state();
}

std::uint64_t sum(const std::vector<std::uint32_t>& counts) {
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

TEST(BernoulliThreshold, MapsProbabilitiesToThresholds) {
    // This is 1 - 2^-53, so its threshold is 2^64 - 2^11 = 18446744073709549568. 1.0 itself would
    // need 2^64, which 64 bits can't hold, hence the marker.
    const double below_one = std::nextafter(1.0, 0.0);
    const struct {
        double p;
        std::uint64_t threshold;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0x1p-65, 0}, // below 2^-64
        {0x1p-64, 1},
        {0.5, 9223372036854775808u},
        {0.1, 1844674407370955264u}, // the integer part of 0.1 * 2^64 in doubles
        {below_one, 18446744073709549568u},
        {1.0, ALL_WIN_MARKER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(bernoulli_threshold(c.p), c.threshold);
    }
    EXPECT_EQ(bernoulli_threshold(0.1), static_cast<std::uint64_t>(0.1 * TWO_POW_64));
}

TEST(RunRounds, ProbabilityZeroDrawsForEveryPlayerAndNeverWins) {
    auto rng = seeded(1);
    // Worked out before the run moves rng on: 7 players over 13 rounds take 91 outputs, though
    // none can be below threshold 0.
    const auto expected_state = advanced(rng, 7 * 13);
    std::vector<std::uint32_t> counts(8);
    run_rounds_inline(rng, counts, 7, 0.0, 13);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{13, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rng.state(), expected_state);
}

TEST(RunRounds, ProbabilityOneWinsEveryTrialWithoutDrawing) {
    auto rng = seeded(2);
    const auto before = rng.state();
    std::vector<std::uint32_t> counts(6);
    run_rounds_inline(rng, counts, 5, 1.0, 9);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(rng.state(), before);
    EXPECT_EQ(summarize_counts(counts), (WinSummary{5, 5}));
    EXPECT_EQ(reported_counts(counts, 5).size(), 6u);
}

TEST(RunRounds, OnePlayerOneRoundFollowsTheFirstOutput) {
    for (std::uint8_t seed = 1; seed < 40; ++seed) {
        auto rng = seeded(seed);
        // Peeks at the first output through a copy, so that the run below draws the same value
        // from rng.
        const bool wins = SimRng{rng}.next_output() < bernoulli_threshold(0.5);
        std::vector<std::uint32_t> counts(2);
        run_rounds_inline(rng, counts, 1, 0.5, 1);
        const auto summary = summarize_counts(counts);
        const auto reported = reported_counts(counts, summary.max_wins);
        if (wins) {
            EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 1}));
            EXPECT_EQ(std::vector<std::uint32_t>(reported.begin(), reported.end()),
                      (std::vector<std::uint32_t>{0, 1}));
        } else {
            EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 0}));
            EXPECT_EQ(std::vector<std::uint32_t>(reported.begin(), reported.end()),
                      (std::vector<std::uint32_t>{1}));
        }
    }
}

TEST(RunRounds, AnOutputEqualToTheThresholdLoses) {
    // The first output of state (1, 2, 3, 4) is 41943041; p = 41943041 / 2^64 is exact.
    const std::uint64_t first = 41943041;
    const struct {
        std::uint64_t threshold;
        std::uint32_t wins;
    } cases[] = {{first, 0}, {first + 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        // Both thresholds are far below 2^53, so conversion and division are exact and the
        // assertion can require the same threshold back.
        const double p = static_cast<double>(c.threshold) / TWO_POW_64;
        ASSERT_EQ(bernoulli_threshold(p), c.threshold);
        auto rng = SimRng::from_state({1, 2, 3, 4});
        std::vector<std::uint32_t> counts(2);
        run_rounds_inline(rng, counts, 1, p, 1);
        EXPECT_EQ(counts[c.wins], 1u);
    }
}

TEST(RunRounds, SplittingTheRoundsGivesTheSameHistogramAndState) {
    constexpr std::uint32_t players = 37;
    constexpr std::uint32_t rounds = 2000;
    auto whole_rng = seeded(3);
    std::vector<std::uint32_t> whole(players + 1);
    run_rounds_inline(whole_rng, whole, players, 0.3, rounds);
    EXPECT_EQ(sum(whole), rounds);

    const std::vector<std::vector<std::uint32_t>> splits = {
        {1, 1999}, {1000, 1000}, {999, 1, 1000}, {7, 993, 500, 499, 1}, {1337, 663},
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(split.size());
        auto rng = seeded(3);
        std::vector<std::uint32_t> counts(players + 1);
        std::uint64_t done = 0;
        for (const auto part : split) {
            // Adds to counts without clearing them, and rng carries on from the previous part: for
            // {7, 993, 500, 499, 1} the sums go 7, 1000, 1500, 1999, 2000.
            run_rounds_inline(rng, counts, players, 0.3, part);
            done += part;
            EXPECT_EQ(sum(counts), done);
        }
        EXPECT_EQ(counts, whole);
        EXPECT_EQ(rng.state(), whole_rng.state());
    }
    // Every single-round split as well.
    auto rng = seeded(3);
    std::vector<std::uint32_t> counts(players + 1);
    for (std::uint32_t r = 0; r < rounds; ++r)
        run_rounds_inline(rng, counts, players, 0.3, 1);
    EXPECT_EQ(counts, whole);
}

TEST(RunRounds, HistogramMatchesTheBinomialMean) {
    auto rng = seeded(4);
    std::vector<std::uint32_t> counts(201);
    run_rounds_inline(rng, counts, 200, 0.1, 20000);
    double mean = 0;
    for (std::size_t k = 0; k < counts.size(); ++k)
        mean += static_cast<double>(k) * counts[k];
    mean /= 20000;
    // 200 * 0.1 gives 20 expected wins a round; the tolerance is about five standard errors, and
    // the fixed seed makes the result repeatable.
    EXPECT_NEAR(mean, 20.0, 0.15); // standard error of the mean is about 0.03
}

TEST(SummarizeCounts, FindsFirstAndLastNonZero) {
    // Zeros before the last non-zero entry are kept, those after it are cut. An all-zero histogram
    // has the same summary as {7} and still reports one entry, while an empty one reports none.
    const struct {
        std::vector<std::uint32_t> counts;
        WinSummary summary;
        std::vector<std::uint32_t> reported;
    } cases[] = {
        {{0, 0, 3, 0, 5, 0}, {2, 4}, {0, 0, 3, 0, 5}},
        {{0, 0, 0}, {0, 0}, {0}},
        {{}, {0, 0}, {}},
        {{7}, {0, 0}, {7}},
        {{0, 0, 0, 1}, {3, 3}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counts.size());
        const auto summary = summarize_counts(c.counts);
        EXPECT_EQ(summary, c.summary);
        const auto reported = reported_counts(c.counts, summary.max_wins);
        EXPECT_EQ(std::vector<std::uint32_t>(reported.begin(), reported.end()), c.reported);
    }
}

} // namespace
} // namespace quillmere::engine
