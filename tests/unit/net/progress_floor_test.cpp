#include "net/progress_floor.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quillmere::net {
namespace {

using std::chrono::seconds;
using clock = ProgressFloor::clock;

constexpr ProgressLimits LIMITS{240, seconds{60}, seconds{5}};

/// Feeds a floor one note a second (or `step`) for `length`: `rate(t)` bytes through in second
/// t, waiting while `waits(t)`. The second at which it was found too slow, if it was.
template <typename Rate, typename Waits>
std::optional<int> first_cut(int length, Rate rate, Waits waits, int step = 1) {
    const auto start = clock::time_point{} + seconds{1000};
    ProgressFloor floor{start, LIMITS};
    std::uint64_t sent = 0;
    floor.note(start, 0, waits(0));
    for (int t = 1; t <= length; ++t) {
        sent += rate(t);
        if (t % step != 0)
            continue;
        floor.note(start + seconds{t}, sent, waits(t));
        if (floor.too_slow())
            return t;
    }
    return std::nullopt;
}

TEST(ProgressFloor, CutsOnlyAClientBelowTheFloorOverAWholeWindow) {
    const auto always = [](int) { return true; };
    const struct {
        const char* what;
        std::uint64_t (*rate)(int);
        std::optional<int> cut;
    } cases[] = {
        {"twice the floor", [](int) -> std::uint64_t { return 480; }, std::nullopt},
        {"the floor exactly", [](int) -> std::uint64_t { return 240; }, std::nullopt},
        {"just under it", [](int) -> std::uint64_t { return 239; }, 65},
        {"a byte now and then", [](int t) -> std::uint64_t { return t % 55 == 0 ? 1 : 0; }, 65},
        {"nothing", [](int) -> std::uint64_t { return 0; }, 65},
        // A burst at first buys three windows at most.
        {"a burst, then nothing", [](int t) -> std::uint64_t { return t == 1 ? 1 << 20 : 0; }, 190},
        {"a record of 16 KiB every 34 s",
         [](int t) -> std::uint64_t { return t % 34 == 0 ? 16384 : 0; }, std::nullopt},
        // Took much ahead: cut once the three windows before hold too little as well.
        {"fast, then stalled", [](int t) -> std::uint64_t { return t < 500 ? 100000 : 0; }, 680},
        {"ahead into its buffers, then its window shut for 100 s",
         [](int t) -> std::uint64_t { return t <= 40 ? 800000 : (t > 140 ? 300000 : 0); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(first_cut(2000, c.rate, always), c.cut);
    }
}

TEST(ProgressFloor, CountsOnlyTheTimeThatBytesWait) {
    // Waits 30 s, then waits for its producer for an hour, then waits again: 30 + 35 s of
    // waiting without a byte through.
    const auto nothing = [](int) -> std::uint64_t { return 0; };
    const auto waits = [](int t) { return t < 30 || t >= 3630; };
    EXPECT_EQ(first_cut(5000, nothing, waits), 3665);
    // Records of 300 bytes, each taken within the second that it waits: 30 B/s of the clock's
    // time, but 300 B/s of the time that bytes wait.
    EXPECT_EQ(first_cut(
                  5000, [](int t) -> std::uint64_t { return t % 10 == 1 ? 300 : 0; },
                  [](int t) { return t % 10 == 0; }),
              std::nullopt);
}

TEST(ProgressFloor, ToleratesNotesFarApartOrOutOfOrder) {
    const auto always = [](int) { return true; };
    // Notes every 20 s at twice the floor, and at nothing.
    EXPECT_EQ(first_cut(
                  1000, [](int) -> std::uint64_t { return 480; }, always, 20),
              std::nullopt);
    EXPECT_EQ(first_cut(
                  1000, [](int) -> std::uint64_t { return 0; }, always, 20),
              80);

    const auto start = clock::time_point{} + seconds{1000};
    ProgressFloor floor{start, LIMITS};
    floor.note(start, 0, true);
    EXPECT_EQ(floor.next_check(), start + seconds{1});
    floor.note(start - seconds{5}, 10, true); // a clock read before the last note's
    EXPECT_FALSE(floor.too_slow());
    floor.note(start + seconds{2}, 20, false);
    EXPECT_EQ(floor.next_check(), clock::time_point::max()); // nothing waits
}

} // namespace
} // namespace quillmere::net
