#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::engine {
namespace {

std::string kernel_name(RoundsKernel kernel) {
    switch (kernel) {
    case RoundsKernel::scalar:
        return "scalar";
    case RoundsKernel::avx2:
        return "avx2";
    case RoundsKernel::avx512:
        return "avx512";
    }
    return "?";
}

/// The SIMD kernels this CPU can run; the scalar kernel is the reference itself.
std::vector<RoundsKernel> simd_kernels() {
    std::vector<RoundsKernel> kernels;
    for (const auto kernel : ALL_ROUNDS_KERNELS) {
        if (kernel != RoundsKernel::scalar && kernel_available(kernel))
            kernels.push_back(kernel);
    }
    return kernels;
}

struct Outcome {
    std::vector<std::uint32_t> counts;
    SimRng::State state;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// The rounds of `calls` one after another on one generator and one histogram.
template <class Run>
Outcome run_calls(Run run, const SimRng::State& start, std::uint32_t players, double p,
                  const std::vector<std::uint32_t>& calls) {
    auto rng = SimRng::from_state(start);
    Outcome outcome{std::vector<std::uint32_t>(players + std::size_t{1}), {}};
    for (const auto rounds : calls)
        run(rng, outcome.counts, players, p, rounds);
    outcome.state = rng.state();
    return outcome;
}

Outcome reference(const SimRng::State& start, std::uint32_t players, double p,
                  std::uint32_t rounds) {
    return run_calls(run_rounds_reference, start, players, p, {rounds});
}

Outcome forced(RoundsKernel kernel, const SimRng::State& start, std::uint32_t players, double p,
               const std::vector<std::uint32_t>& calls) {
    const auto run = [kernel](SimRng& rng, std::span<std::uint32_t> counts,
                              std::uint32_t total_players, double prob, std::uint32_t rounds) {
        run_rounds_with(kernel, rng, counts, total_players, prob, rounds);
    };
    return run_calls(run, start, players, p, calls);
}

SimRng::State seed_state(std::uint8_t pattern) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(pattern * (i + 1));
    return SimRng::from_seed_bytes(seed).state(); // pattern 0: the SplitMix64 replacement
}

constexpr double BELOW_ONE = 0x1.fffffffffffffp-1;

TEST(RoundsKernels, MatchTheReferenceOverTheTable) {
    const std::uint32_t player_counts[] = {1, 2, 3, 7, 8, 16, 200, 201, 10000};
    const std::uint32_t round_counts[] = {1, 2, 999, 1000, 1001};
    const double probabilities[] = {0.0, 1e-9, 0.1, 0.5, BELOW_ONE, 1.0};
    const auto kernels = simd_kernels();
    for (const std::uint8_t pattern : {std::uint8_t{0}, std::uint8_t{0x5b}}) {
        const auto start = seed_state(pattern);
        for (const auto players : player_counts) {
            for (const auto rounds : round_counts) {
                for (const double p : probabilities) {
                    SCOPED_TRACE(testing::Message()
                                 << "seed " << int{pattern} << ", " << players << " players, "
                                 << rounds << " rounds, p " << p);
                    const auto expected = reference(start, players, p, rounds);
                    for (const auto kernel : kernels) {
                        SCOPED_TRACE(kernel_name(kernel));
                        EXPECT_EQ(forced(kernel, start, players, p, {rounds}), expected);
                    }
                    EXPECT_EQ(run_calls(run_rounds, start, players, p, {rounds}), expected);
                }
            }
        }
    }
}

TEST(RoundsKernels, MatchTheReferenceAroundWholeBlocks) {
    // Round counts just below, at and above a multiple of the lane count: with and without the
    // lanes that run one extra round. Player counts on both sides of 64, where the kernels stop
    // spreading a round's wins over several copies of the histogram.
    const auto start = seed_state(0x21);
    for (const auto kernel : simd_kernels()) {
        const std::uint32_t lanes = kernel_lanes(kernel);
        for (const std::uint32_t rounds : {lanes - 1, lanes, lanes + 1, 2 * lanes, 3 * lanes - 1}) {
            for (const std::uint32_t players : {1u, 3u, 63u, 64u, 200u}) {
                SCOPED_TRACE(testing::Message() << kernel_name(kernel) << ", " << players
                                                << " players, " << rounds << " rounds");
                EXPECT_EQ(forced(kernel, start, players, 0.3, {rounds}),
                          reference(start, players, 0.3, rounds));
            }
        }
    }
}

TEST(RoundsKernels, SplitCallsContinueOneSequence) {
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
            for (const auto kernel : simd_kernels()) {
                SCOPED_TRACE(kernel_name(kernel));
                EXPECT_EQ(forced(kernel, start, players, 0.1, calls), expected);
            }
            // run_rounds picks a kernel per call, so these calls switch between kernels.
            EXPECT_EQ(run_calls(run_rounds, start, players, 0.1, calls), expected);
        }
    }
}

TEST(RoundsKernels, CountWinsBeyondSixteenBits) {
    constexpr std::uint32_t PLAYERS = 70000;
    const auto start = seed_state(0x44);
    for (const auto kernel : simd_kernels()) {
        SCOPED_TRACE(kernel_name(kernel));
        const std::uint32_t rounds = 2 * kernel_lanes(kernel) + 1;
        const auto expected = reference(start, PLAYERS, BELOW_ONE, rounds);
        ASSERT_EQ(expected.counts[PLAYERS], rounds); // every draw wins at this probability
        EXPECT_EQ(forced(kernel, start, PLAYERS, BELOW_ONE, {rounds}), expected);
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
        {200, 1000, widest},               // a streamed chunk
        {200, 5242, widest},               // a one-shot slice
        {1, 4096, widest},                 // just enough draws
        {1000, 8, widest},                 // just enough rounds
        {1, 4095, RoundsKernel::scalar},   // too few draws
        {200, 7, RoundsKernel::scalar},    // too few rounds for the lanes
        {100000, 1, RoundsKernel::scalar}, // one-shot slices of very many players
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

TEST(RoundsKernels, AnOutputEqualToTheThresholdLosesInEveryLane) {
    constexpr std::uint32_t PLAYERS = 7;
    const struct {
        double p;
        std::uint64_t threshold;
    } thresholds[] = {
        {0.5, std::uint64_t{1} << 63},
        {BELOW_ONE, 0xfffffffffffff800},
        {0x1p-64, 1},
        {0x1p-10, std::uint64_t{1} << 54},
    };
    for (const auto kernel : simd_kernels()) {
        const std::uint32_t lanes = kernel_lanes(kernel);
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
        for (const auto& t : thresholds) {
            ASSERT_EQ(bernoulli_threshold(t.p), t.threshold);
            for (const std::uint64_t draw : draws) {
                for (const std::uint64_t output : {t.threshold, t.threshold - 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << kernel_name(kernel) << ", threshold " << t.threshold
                                 << ", output " << output << " at draw " << draw);
                    const auto start = state_with_output_at(output, draw);
                    auto check = SimRng::from_state(start);
                    for (std::uint64_t i = 0; i < draw; ++i)
                        static_cast<void>(check.next_output());
                    ASSERT_EQ(check.next_output(), output);
                    EXPECT_EQ(forced(kernel, start, PLAYERS, t.p, {rounds}),
                              reference(start, PLAYERS, t.p, rounds));
                }
            }
        }
    }
}

} // namespace
} // namespace quillmere::engine
