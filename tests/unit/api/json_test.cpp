#include "api/json.hpp"
#include "record_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quillmere::api {
namespace {

using testing_support::window_of;

/// A stream's record as the stream writes it: appended to the event's text so far.
std::string appended(const StreamPayload& payload) {
    std::string out = "data: ";
    append_json(out, payload);
    return out;
}

TEST(AppendJsonNumber, WritesTheFixedNumberForm) {
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},
        {1000.0, "1000.0"},
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {-1e-7, "-1e-7"},
        {152.345678, "152.345678"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::nextafter(1.0, 0.0), "0.9999999999999999"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        std::string out;
        append_json_number(out, value);
        EXPECT_EQ(out, text);
    }
}

TEST(ToJson, WritesRecordsCompactlyInFieldOrder) {
    const std::uint32_t counts[] = {0, 0, 0, 5};
    const SimResult result{.draw_rate = 1.0,
                           .total_players = 3,
                           .rounds = 5,
                           .counts = window_of(counts),
                           .min_wins = 3,
                           .max_wins = 3,
                           .elapsed_ms = 0.25};
    EXPECT_EQ(to_json(result),
              R"({"draw_rate":1.0,"total_players":3,"rounds":5,)"
              R"("counts":[0,0,0,5],"min_wins":3,"max_wins":3,"elapsed_ms":0.25})");

    const std::vector<std::uint32_t> record_counts{0, 0, 4294967295u};
    const StreamPayload payload{.counts = {.held = record_counts},
                                .done = true,
                                .elapsed_ms = 12.5,
                                .progress = 1.0,
                                .total_players = 2,
                                .total_rounds = 1,
                                .draw_rate = 1.0,
                                .min_wins = 2,
                                .max_wins = 2};
    EXPECT_EQ(appended(payload),
              R"(data: {"counts":[0,0,4294967295],"done":true,"elapsed_ms":12.5,"progress":1.0,)"
              R"("total_players":2,"total_rounds":1,"draw_rate":1.0,"min_wins":2,"max_wins":2})");
    EXPECT_EQ(
        appended(StreamPayload{}),
        R"(data: {"counts":[],"done":false,"elapsed_ms":0.0,"progress":0.0,"total_players":0,)"
        R"("total_rounds":0,"draw_rate":0.0,"min_wins":0,"max_wins":0})");
}

TEST(ToJson, WritesEveryWidthOfCountAtItsExactSize) {
    // Counts of every number of digits, and a run of zeros as large histograms have.
    std::vector<std::uint32_t> counts = {1,     9,     10,        99,         100,
                                         65535, 65536, 999999999, 1000000000, 4294967295u};
    counts.resize(counts.size() + 100'000, 0);
    counts.push_back(7);
    std::string array;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        array.push_back(i == 0 ? '[' : ',');
        array.append(std::to_string(counts[i]));
    }
    array.push_back(']');

    const SimResult result{.draw_rate = 0.1,
                           .total_players = 100010,
                           .rounds = 4,
                           .counts = window_of(counts),
                           .min_wins = 0,
                           .max_wins = 100010,
                           .elapsed_ms = 1e-7};
    EXPECT_EQ(to_json(result), R"({"draw_rate":0.1,"total_players":100010,"rounds":4,"counts":)" +
                                   array + R"(,"min_wins":0,"max_wins":100010,"elapsed_ms":1e-7})");
    EXPECT_EQ(appended(StreamPayload{.counts = {.held = counts}, .done = true}),
              R"(data: {"counts":)" + array +
                  R"(,"done":true,"elapsed_ms":0.0,"progress":0.0,"total_players":0,)"
                  R"("total_rounds":0,"draw_rate":0.0,"min_wins":0,"max_wins":0})");
}

/// The pulled text of an answer is to_json's, byte for byte, whatever the pieces it is read in:
/// entries split across pieces, zeros below a window that starts far above 0 (written without
/// being stored), a window wider than the reported entries, and a single entry.
TEST(SimResultText, IsToJsonReadInAnyPieces) {
    const struct {
        std::uint32_t first, last; ///< the window
        std::vector<std::pair<std::uint32_t, std::uint32_t>> adds;
        std::uint32_t min_wins, max_wins;
    } cases[] = {
        {0, 3, {{3, 5}}, 3, 3},
        {0, 0, {{0, 7}}, 0, 0},
        {9000, 9010, {{9003, 4'294'967'295u}, {9005, 12}}, 9003, 9005},
        {1, 1, {{1, 1}}, 1, 1},
        {5000, 5100, {{5000, 1}, {5001, 10}, {5002, 100}, {5050, 99999}}, 5000, 5050},
    };
    const std::size_t pieces[] = {1, 2, 3, 7, 11, 64, 4096, 1 << 20};
    for (const auto& c : cases) {
        auto window = engine::CountWindow::covering(c.first, c.last);
        ASSERT_TRUE(window);
        for (const auto& [k, n] : c.adds)
            window->add(k, n);
        const auto make = [&] {
            auto copy = engine::CountWindow::covering(c.first, c.last);
            for (const auto& [k, n] : c.adds)
                copy->add(k, n);
            return SimResult{.draw_rate = 0.5,
                             .total_players = 20000,
                             .rounds = 77,
                             .counts = std::move(*copy),
                             .min_wins = c.min_wins,
                             .max_wins = c.max_wins,
                             .elapsed_ms = 3.25};
        };
        const std::string want = to_json(make());
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(testing::Message() << "window at " << c.first << ", pieces of " << piece);
            SimResultText text{make()};
            EXPECT_EQ(text.length(), want.size());
            EXPECT_EQ(testing_support::read_whole(text, piece), want);
            std::vector<char> buffer(piece);
            EXPECT_EQ(text.read(buffer), 0u); // nothing after the end
        }
    }
}

} // namespace
} // namespace quillmere::api
