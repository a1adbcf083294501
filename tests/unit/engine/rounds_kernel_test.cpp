#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"
#include "kernel_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::engine {
namespace {

using namespace testing_support;

class RoundsKernels : public EachKernel {};

Outcome forced(RoundsKernel kernel, const SimRng::State& start, std::uint32_t players, double p,
               const std::vector<std::uint32_t>& calls) {
    const auto run = [kernel](SimRng& rng, std::span<std::uint32_t> counts,
                              std::uint32_t total_players, double prob, std::uint32_t rounds) {
        run_rounds_inline_with(kernel, rng, counts, total_players, prob, rounds);
    };
    return run_calls(run, start, players, p, calls);
}

TEST_P(RoundsKernels, MatchTheReferenceOverTheTable) {
    // 10000 players take wide rounds for the rounds left over when the lanes are shared out.
    const std::uint32_t player_counts[] = {1, 2, 3, 7, 8, 16, 200, 201, 10000};
    const std::uint32_t round_counts[] = {1, 2, 999, 1000, 1001};
    const double probabilities[] = {0.0, 1e-9, 0.1, 0.5, BELOW_ONE, 1.0};
    for (const std::uint8_t pattern : {std::uint8_t{0}, std::uint8_t{0x5b}}) {
        const auto start = seed_state(pattern);
        for (const auto players : player_counts) {
            for (const auto rounds : round_counts) {
                for (const double p : probabilities) {
                    SCOPED_TRACE(testing::Message()
                                 << "seed " << int{pattern} << ", " << players << " players, "
                                 << rounds << " rounds, p " << p);
                    EXPECT_EQ(forced(GetParam(), start, players, p, {rounds}),
                              reference(start, players, p, rounds));
                }
            }
        }
    }
}

TEST(RunRounds, MatchesTheReferenceWhateverKernelItPicks) {
    const auto start = seed_state(0x5b);
    for (const std::uint32_t players : {1u, 7u, 200u, 10000u, 100000u}) {
        for (const std::uint32_t rounds : {1u, 2u, 31u, 1000u}) {
            SCOPED_TRACE(testing::Message() << players << " players, " << rounds << " rounds");
            EXPECT_EQ(run_calls(run_rounds_inline, start, players, 0.1, {rounds}),
                      reference(start, players, 0.1, rounds));
        }
    }
}

TEST_P(RoundsKernels, MatchTheReferenceAroundWholeBlocks) {
    // Round counts just below, at and above a multiple of the lane count: with and without the
    // lanes that run one extra round, and with wide rounds after the lanes' share (5000 players).
    // Player counts on both sides of 64, where the kernels stop spreading a round's wins over
    // several copies of the histogram.
    const auto start = seed_state(0x21);
    const std::uint32_t lanes = kernel_lanes(GetParam());
    for (const std::uint32_t rounds : {lanes - 1, lanes, lanes + 1, 2 * lanes, 3 * lanes - 1}) {
        for (const std::uint32_t players : {1u, 3u, 63u, 64u, 200u, 5000u}) {
            SCOPED_TRACE(testing::Message() << players << " players, " << rounds << " rounds");
            EXPECT_EQ(forced(GetParam(), start, players, 0.3, {rounds}),
                      reference(start, players, 0.3, rounds));
        }
    }
}

TEST_P(RoundsKernels, SplitCallsContinueOneSequence) {
    const auto start = seed_state(0x33);
    const std::vector<std::vector<std::uint32_t>> splits = {
        {1, 2, 999, 1000, 1001},
        {1001, 1000, 999, 2, 1},
        {5000, 1, 80, 3, 20000, 7},
        {12, 32, 33, 11, 64, 31},
    };
    for (const auto& calls : splits) {
        std::uint32_t total = 0;
        for (const auto rounds : calls)
            total += rounds;
        for (const std::uint32_t players : {3u, 201u}) {
            SCOPED_TRACE(testing::Message() << players << " players, " << calls.size()
                                            << " calls starting with " << calls.front());
            const auto expected = reference(start, players, 0.1, total);
            EXPECT_EQ(forced(GetParam(), start, players, 0.1, calls), expected);
            // run_rounds_inline picks a kernel per call, so these calls switch between kernels.
            EXPECT_EQ(run_calls(run_rounds_inline, start, players, 0.1, calls), expected);
        }
    }
}

TEST_P(RoundsKernels, CountWinsBeyondSixteenBits) {
    constexpr std::uint32_t PLAYERS = 70000;
    const auto start = seed_state(0x44);
    // One round more than whole blocks (a wide round), and a round fewer (extra lanes).
    for (const std::uint32_t rounds : {2 * kernel_lanes(GetParam()) + 1, 3u}) {
        SCOPED_TRACE(rounds);
        const auto expected = reference(start, PLAYERS, BELOW_ONE, rounds);
        ASSERT_EQ(expected.counts[PLAYERS], rounds); // every draw wins at this probability
        EXPECT_EQ(forced(GetParam(), start, PLAYERS, BELOW_ONE, {rounds}), expected);
    }
}

TEST(RunRounds, GivesTheSameHistogramOnEveryArchitecture) {
    // Known answers, the same in every build: a kernel or a compiler that got the generator or
    // the comparison wrong on one architecture would agree with its own reference, not with these.
    const std::vector<std::uint32_t> counts_from_7 = {
        1,  4,  0,  6,  10, 17, 23, 43, 60, 59, 85, 77, 102, 92,
        79, 61, 65, 55, 55, 32, 30, 15, 14, 4,  5,  3,  1,   2,
    };
    const SimRng::State end = {0x505b2cc7ed0d87b1, 0xf6a44eff2bee8983, 0x20c81d1d6c1b2f5b,
                               0xd38dd8e9856a29bb};
    const auto start = seed_state(0x5b);
    for (const auto kernel : ALL_ROUNDS_KERNELS) {
        if (!kernel_available(kernel))
            continue;
        SCOPED_TRACE(kernel_name(kernel));
        const auto outcome = forced(kernel, start, 200, 0.1, {1000});
        ASSERT_EQ(summarize_counts(outcome.counts), (WinSummary{7, 34}));
        EXPECT_EQ(
            std::vector<std::uint32_t>(outcome.counts.begin() + 7, outcome.counts.begin() + 35),
            counts_from_7);
        EXPECT_EQ(outcome.state, end);
    }
}

TEST(KernelFor, SendsCallsThatRepayTheJumpsToTheWidestKernel) {
    auto widest = RoundsKernel::scalar;
    for (const auto kernel : ALL_ROUNDS_KERNELS) {
        if (kernel_available(kernel))
            widest = kernel; // listed from narrowest to widest
    }
    const struct {
        std::uint32_t players;
        std::uint32_t rounds;
        RoundsKernel kernel;
    } cases[] = {
        {200, 1000, widest},             // a streamed chunk
        {1, 4096, widest},               // just enough draws
        {1000, 5, widest},               // rounds fewer than the lanes: wide rounds
        {100000, 1, widest},             // one round of many players
        {1, 4095, RoundsKernel::scalar}, // too few draws
        {200, 7, RoundsKernel::scalar},  // too few draws
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.players << " players, " << c.rounds << " rounds");
        EXPECT_EQ(kernel_for(c.players, c.rounds), c.kernel);
    }
}

std::uint64_t rotr(std::uint64_t x, int k) { return (x >> k) | (x << (64 - k)); }

/// The state one xoshiro256 step before `state`.
SimRng::State step_back(const SimRng::State& state) {
    const auto [a0, a1, a2, a3] = state;
    const std::uint64_t s3_xor_s1 = rotr(a3, 45);
    const std::uint64_t s0 = a0 ^ s3_xor_s1;
    // a1 ^ a2 = s1 ^ (s1 << 17), undone by the shifts that sum to a multiple of 64
    const std::uint64_t v = a1 ^ a2;
    const std::uint64_t s1 = v ^ (v << 17) ^ (v << 34) ^ (v << 51);
    return {s0, s1, a1 ^ s1 ^ s0, s3_xor_s1 ^ s1};
}

/// A start state whose output number `draw` (from 0) is exactly `output`.
SimRng::State state_with_output_at(std::uint64_t output, std::uint64_t draw) {
    const std::uint64_t s0 = 0x0f1e2d3c4b5a6978;
    SimRng::State state = {s0, 0x1234567890abcdef, 0xfedcba0987654321, rotr(output - s0, 23) - s0};
    for (std::uint64_t i = 0; i < draw; ++i)
        state = step_back(state);
    return state;
}

/// Probabilities whose thresholds an output can equal exactly.
struct ExactThreshold {
    double p;
    std::uint64_t threshold;
};
constexpr ExactThreshold EXACT_THRESHOLDS[] = {
    {0.5, std::uint64_t{1} << 63},
    {BELOW_ONE, 0xfffffffffffff800},
    {0x1p-64, 1},
    {0x1p-10, std::uint64_t{1} << 54},
};

/// Runs check(start) for starts whose output at each of `draws` equals a threshold, and one less.
template <class Check> void at_threshold_edges(std::span<const std::uint64_t> draws, Check check) {
    for (const auto& t : EXACT_THRESHOLDS) {
        ASSERT_EQ(bernoulli_threshold(t.p), t.threshold);
        for (const std::uint64_t draw : draws) {
            for (const std::uint64_t output : {t.threshold, t.threshold - 1}) {
                SCOPED_TRACE(testing::Message() << "threshold " << t.threshold << ", output "
                                                << output << " at draw " << draw);
                const auto start = state_with_output_at(output, draw);
                auto walk = SimRng::from_state(start);
                for (std::uint64_t i = 0; i < draw; ++i)
                    static_cast<void>(walk.next_output());
                ASSERT_EQ(walk.next_output(), output);
                check(start, t.p, t.threshold);
            }
        }
    }
}

TEST_P(RoundsKernels, AnOutputEqualToTheThresholdLosesInEveryLane) {
    constexpr std::uint32_t PLAYERS = 7;
    const std::uint32_t lanes = kernel_lanes(GetParam());
    const std::uint32_t rounds = 2 * lanes + 3;
    const LanePlan plan = plan_lanes(PLAYERS, rounds, lanes);
    const std::uint64_t last_lane_start =
        (lanes - 1) * plan.block_draws + plan.extra_lanes * std::uint64_t{PLAYERS};
    // Draws at the edges of lanes and of their extra rounds, counted from the call's start.
    const std::uint64_t draws[] = {
        0,                                   // lane 0's first
        plan.long_block_draws - 1,           // lane 0's last, in its extra round
        plan.long_block_draws,               // lane 1's first
        plan.long_block_draws + PLAYERS + 3, // inside lane 1
        last_lane_start,                     // the last lane's first
        std::uint64_t{PLAYERS} * rounds - 1, // the call's last
    };
    at_threshold_edges(draws, [&](const SimRng::State& start, double p, std::uint64_t) {
        EXPECT_EQ(forced(GetParam(), start, PLAYERS, p, {rounds}),
                  reference(start, PLAYERS, p, rounds));
    });
}

/// count_wins_with's answer and final state, and the same by stepping one draw at a time.
std::pair<std::uint64_t, SimRng::State> count_wins(RoundsKernel kernel, const SimRng::State& start,
                                                   std::uint64_t threshold, std::uint64_t draws) {
    auto rng = SimRng::from_state(start);
    const std::uint64_t wins = count_wins_with(kernel, rng, threshold, draws);
    return {wins, rng.state()};
}

std::pair<std::uint64_t, SimRng::State> step_wins(const SimRng::State& start,
                                                  std::uint64_t threshold, std::uint64_t draws) {
    auto rng = SimRng::from_state(start);
    std::uint64_t wins = 0;
    for (std::uint64_t i = 0; i < draws; ++i)
        wins += rng.next_output() < threshold ? 1 : 0;
    return {wins, rng.state()};
}

TEST_P(RoundsKernels, CountWinsMatchesStepping) {
    const auto start = seed_state(0x6d);
    const std::uint32_t lanes = kernel_lanes(GetParam());
    // Fewer draws than lanes, whole blocks, and blocks with a remainder.
    const std::uint64_t draw_counts[] = {
        0, 1, lanes - 1u, lanes, lanes + 1u, 33, 1000, 4096 + 5, 100003, 1u << 20,
    };
    for (const std::uint64_t draws : draw_counts) {
        for (const double p : {0.0, 1e-9, 0.1, 0.5, BELOW_ONE}) {
            SCOPED_TRACE(testing::Message() << draws << " draws, p " << p);
            const std::uint64_t threshold = bernoulli_threshold(p);
            EXPECT_EQ(count_wins(GetParam(), start, threshold, draws),
                      step_wins(start, threshold, draws));
        }
    }
}

TEST_P(RoundsKernels, CountWinsAtTheEdgesOfTheBlocks) {
    const std::uint32_t lanes = kernel_lanes(GetParam());
    constexpr std::uint64_t BLOCK = 11;
    const std::uint64_t total = lanes * BLOCK + 5; // 5 draws after the lanes' blocks
    const std::uint64_t draws[] = {
        0, BLOCK - 1, BLOCK, lanes * BLOCK - 1, lanes * BLOCK, total - 1,
    };
    at_threshold_edges(draws, [&](const SimRng::State& start, double, std::uint64_t threshold) {
        EXPECT_EQ(count_wins(GetParam(), start, threshold, total),
                  step_wins(start, threshold, total));
    });
}

TEST(PlanShape, SharesRoundsAmongTheLanesAndTheRestAsWideRounds) {
    const struct {
        RoundsKernel kernel;
        std::uint32_t players;
        std::uint32_t rounds;
        ShapePlan shape;
    } cases[] = {
        {RoundsKernel::avx512, 200, 1'000'000, {1'000'000, 0}}, // whole blocks
        {RoundsKernel::avx512, 200, 1000, {1000, 0}},           // 8 extra lanes beat 8 rounds
        {RoundsKernel::avx512, 200, 5, {0, 5}},                 // 5 rounds one by one
        {RoundsKernel::avx512, 1'000'000, 100, {96, 4}},        // 4 wide rounds after 3 blocks
        {RoundsKernel::avx512, 67'108'864, 3, {0, 3}},          // wide rounds only
        {RoundsKernel::avx2, 1'000'000, 100, {96, 4}},          // 12 lanes: 8 blocks of 12
        {RoundsKernel::avx2, 200, 13, {12, 1}},        // one round alone, not 11 idle lanes
        {RoundsKernel::neon, 1'000'000, 100, {99, 1}}, // 9 lanes: 11 blocks, one wide round
        {RoundsKernel::scalar, 1'000'000, 3, {3, 0}},  // one lane: nothing to share
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << kernel_name(c.kernel) << ", " << c.players << " x " << c.rounds);
        EXPECT_EQ(plan_shape(c.kernel, c.players, c.rounds), c.shape);
    }
}

INSTANTIATE_TEST_SUITE_P(Each, RoundsKernels, testing::ValuesIn(ALL_ROUNDS_KERNELS),
                         RoundsKernels::name);

} // namespace
} // namespace quillmere::engine
