#include "net/connection.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::net {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(ConnectionsThatFit, CountsWhatIsLeftBesideTheProgramAndItsRuns) {
    const struct {
        std::uint64_t usable;
        std::uint64_t reserved;
        std::size_t fit;
    } cases[] = {
        {PROGRAM_FOOTPRINT + 4 * MiB + 10 * CONNECTION_COST, 4 * MiB, 10},
        {PROGRAM_FOOTPRINT + 4 * MiB + 10 * CONNECTION_COST - 1, 4 * MiB, 9},
        {PROGRAM_FOOTPRINT + 4 * MiB, 4 * MiB, MIN_CONNECTIONS}, // the fewest, whatever is left
        {1 * MiB, 4 * MiB, MIN_CONNECTIONS},
        {16384 * MiB, 4096 * MiB, (12288 * MiB - PROGRAM_FOOTPRINT) / CONNECTION_COST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usable);
        EXPECT_EQ(connections_that_fit(c.usable, c.reserved), c.fit);
    }
}

TEST(ConnectionSlots, TakesUpToItsCapacityAndWaitsForRoom) {
    ConnectionSlots slots{2};
    EXPECT_TRUE(slots.try_take());
    EXPECT_TRUE(slots.try_take());
    EXPECT_FALSE(slots.try_take());
    std::thread ender{[&slots] { slots.give_back(); }};
    slots.wait_for_room(); // returns once the other thread has given its place back
    ender.join();
    EXPECT_TRUE(slots.try_take());
    EXPECT_FALSE(slots.try_take());
}

} // namespace
} // namespace quillmere::net
