/*
 * Pins down how a generator's four-word state is made from seed bytes, given words or the system's
 * randomness, and how outputs advance it. Exact words are compared, so a change in byte order or
 * in the algorithm shows up here.
 */
#include "engine/sim_rng.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace quillmere::engine {
namespace {

TEST(SimRng, AllZeroSeedTakesSplitMix64Words) {
    // xoshiro can't leave an all-zero state and would output zeros forever, so this seed is
    // replaced by SplitMix64 outputs.
    const std::array<std::uint8_t, 32> zero{};
    const SimRng::State expected{0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f,
                                 0xf88bb8a8724c81ec};
    EXPECT_EQ(SimRng::from_seed_bytes(zero).state(), expected);
}

TEST(SimRng, SeedBytesAreFourLittleEndianWords) {
    std::array<std::uint8_t, 32> seed{};
    // Distinct bytes 1 to 32 make any swapped byte or word visible.
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(i + 1);
    const SimRng::State expected{0x0807060504030201, 0x100f0e0d0c0b0a09, 0x1817161514131211,
                                 0x201f1e1d1c1b1a19};
    EXPECT_EQ(SimRng::from_seed_bytes(seed).state(), expected);

    std::array<std::uint8_t, 32> one_byte{};
    one_byte[31] = 0x80; // any non-zero byte keeps the seed as it is
    EXPECT_EQ(SimRng::from_seed_bytes(one_byte).state(),
              (SimRng::State{0, 0, 0, 0x8000000000000000}));
}

TEST(SimRng, NextOutputFollowsXoshiro256PlusPlus) {
    // Outputs and final state of state (1, 2, 3, 4), worked out independently of this code.
    auto rng = SimRng::from_state({1, 2, 3, 4});
    // The first is rotl(1 + 4, 23) + 1 = 5 * 2^23 + 1 = 41943041.
    const std::uint64_t expected[] = {41943041u, 58720359u, 3588806011781223u, 3591011842654386u,
                                      9228616714210784205u};
    for (const auto want : expected)
        EXPECT_EQ(rng.next_output(), want);
    EXPECT_EQ(rng.state(), (SimRng::State{9250551998855381762u, 105553519575810u,
                                          9228034086416548613u, 4611932360672346753u}));
}

// The values can't be predicted, so only their difference from each other and from the all-zero
// state is checked.
TEST(SimRng, OsRandomSeedsDiffer) {
    const auto a = SimRng::from_os_random().state();
    const auto b = SimRng::from_os_random().state();
    EXPECT_NE(a, b);
    EXPECT_NE(a, (SimRng::State{}));
}

} // namespace
} // namespace quillmere::engine
