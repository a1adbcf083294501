/*
 * Checks the memory accounting behind a run: taking bytes from a MemoryBudget, giving them back,
 * waiting for them, sizing the budget, and bounding the text an answer needs. A Reservation owns
 * its bytes, so the tests move, join, split and overwrite reservations and compare `held` after
 * these steps with the sum still owned. The waiting form is driven from a second thread that frees
 * memory while the first one waits. The last test builds real answer and event texts and compares
 * their sizes with the bound computed from entries and rounds alone.
 */
#include "api/json.hpp"
#include "api/memory_budget.hpp"
#include "api/run_memory.hpp"
#include "api/simulate_stream.hpp"
#include "budget_probe.hpp"
#include "record_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quillmere::api {
namespace {

using testing_support::window_of;

using namespace std::chrono_literals;

TEST(MemoryBudget, ReservesWhatFitsAndTakesItBackWhenDropped) {
    MemoryBudget budget{1000};
    auto first = budget.try_reserve(600);
    ASSERT_TRUE(first);
    // With 600 of 1000 bytes out, 401 is one too many. The refusal must take nothing, or the 400
    // asked for next would no longer fit.
    EXPECT_FALSE(budget.try_reserve(401));
    auto second = budget.try_reserve(400);
    ASSERT_TRUE(second);
    EXPECT_EQ(held(budget, 1000), 1000u);
    first.reset();
    EXPECT_EQ(held(budget, 1000), 400u);
    // Moving the value out leaves `second` engaged around an emptied reservation. Resetting it
    // must give nothing back, as `moved` now owns the 400 bytes.
    MemoryBudget::Reservation moved = std::move(*second);
    second.reset();
    EXPECT_EQ(held(budget, 1000), 400u);
    // Assigning over a reservation has to release what it held before, here taking the total from
    // 400 to 0.
    moved = MemoryBudget::Reservation{};
    EXPECT_EQ(held(budget, 1000), 0u);

    MemoryBudget::Reservation joined;
    // Absorbing changes the owner and not the total: 100 and 50 become one reservation of 150,
    // still counted once in the budget.
    joined.absorb(std::move(*budget.try_reserve(100)));
    joined.absorb(std::move(*budget.try_reserve(50)));
    EXPECT_EQ(joined.bytes(), 150u);
    EXPECT_EQ(held(budget, 1000), 150u);
    // Split in two, each goes back on its own; a split never takes more than there is.
    auto part = joined.split(40);
    EXPECT_EQ(part.bytes(), 40u);
    EXPECT_EQ(joined.bytes(), 110u);
    EXPECT_EQ(held(budget, 1000), 150u);
    part = MemoryBudget::Reservation{};
    EXPECT_EQ(held(budget, 1000), 110u);
    // Only 110 bytes are left, so asking for 500 yields 110 and leaves `joined` empty but still
    // usable.
    auto rest = joined.split(500);
    EXPECT_EQ(rest.bytes(), 110u);
    EXPECT_EQ(joined.bytes(), 0u);
    EXPECT_EQ(MemoryBudget::Reservation{}.split(5).bytes(), 0u);
    rest = MemoryBudget::Reservation{};
    joined = MemoryBudget::Reservation{};
    EXPECT_EQ(held(budget, 1000), 0u);
}

TEST(MemoryBudget, WaitsBrieflyForMemoryAndSaysWhyItRefuses) {
    MemoryBudget budget{1000};
    // No release could make 1001 bytes fit into 1000, so the reason differs from that of a request
    // that might succeed later.
    const auto too_large = budget.reserve(1001, 10ms);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), MemoryBudget::Refusal::never_fits);

    auto held = budget.try_reserve(800);
    // 300 bytes would fit an empty budget, but 800 are out and nobody frees them within the 20 ms.
    const auto busy = budget.reserve(300, 20ms);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), MemoryBudget::Refusal::busy);

    // From here only this thread touches `held`. Being declared after `held` and `budget`, the
    // jthread is joined before either is destroyed.
    std::jthread releaser{[&held] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    }};
    // The limit is far above the 50 ms before the release, so a slow machine does not turn the
    // success into a refusal.
    const auto got = budget.reserve(300, 5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes(), 300u);
}

TEST(MemoryBudget, TakesAQuarterOfTheUsableMemoryAtMostFourGibibytes) {
    constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
    // The quarter rounds down before the cap applies: 3 bytes give 0, 8 GiB + 7 gives 2 GiB + 1,
    // and 16 GiB + 4 would give 4 GiB + 1 but is held at 4 GiB.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {3, 0},
        {1 * GIB, GIB / 4},
        {8 * GIB + 7, 2 * GIB + 1},
        {16 * GIB, 4 * GIB},
        {16 * GIB + 4, 4 * GIB},
        {512 * GIB, 4 * GIB},
    };
    for (const auto& [usable, capacity] : cases) {
        SCOPED_TRACE(usable);
        EXPECT_EQ(MemoryBudget::capacity_for(usable), capacity);
    }
}

/// What a run reserves for an answer or a record, from the entries it reports and the rounds it
/// has run, is never less than the text it makes.
TEST(RunMemory, BoundsTheTextOfEveryAnswer) {
    // The fourth case has ten digits in each of its four entries while they still add up to
    // 4,294,967,295, so the digits per entry press on the bound as well as the number of entries.
    const struct {
        std::uint32_t players, rounds;
        std::vector<std::uint32_t> counts; // reported histogram, adding up to rounds
    } cases[] = {
        {3, 5, {0, 0, 0, 5}},
        {1, 1, {1}},
        {9, 4'294'967'295u, {0, 0, 0, 4'294'967'295u}},
        {4, 4'294'967'295u, {1'000'000'000, 1'000'000'000, 1'000'000'000, 1'294'967'295}},
        {200, 1000, std::vector<std::uint32_t>(200, 5)},
        {100000, 3, std::vector<std::uint32_t>(100001, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.players);
        const SimResult result{.draw_rate = 0.123456789012345,
                               .total_players = c.players,
                               .rounds = c.rounds,
                               .counts = window_of(c.counts),
                               .min_wins = c.players,
                               .max_wins = c.players,
                               .elapsed_ms = 1.2345678901234567e+300};
        const auto text = to_json(result);
        EXPECT_LE(text.size(), answer_text_bytes(c.counts.size(), c.rounds));
        const StreamPayload payload{.counts = {.held = c.counts},
                                    .done = false,
                                    .elapsed_ms = -1.2345678901234567e-300,
                                    .progress = 0.12345678901234567,
                                    .total_players = c.players,
                                    .total_rounds = c.rounds,
                                    .draw_rate = 0.1,
                                    .min_wins = c.players,
                                    .max_wins = c.players};
        // The event wraps its JSON in a `data: ` prefix and an empty line, and the same bound has
        // to cover those bytes too.
        EXPECT_LE(event_text(payload).length(), answer_text_bytes(c.counts.size(), c.rounds));
    }
}

} // namespace
} // namespace quillmere::api
