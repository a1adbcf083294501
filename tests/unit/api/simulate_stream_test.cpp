/*
 * Reads the event stream of a simulation as a response body would and checks its text, its numbers
 * and the return of its memory. A job, a seeded generator and a reservation go into
 * `start_stream`; the records come out through `read_all` on the test's own thread while the
 * rounds run elsewhere. Both stream tests drop the source and then poll the budget, because the
 * memory comes back from another thread some time later. The pools and the budget are declared
 * before the sources, so they outlive them.
 */
#include "api/run_memory.hpp"
#include "api/simulate_stream.hpp"
#include "budget_probe.hpp"
#include "engine/chunked_run.hpp"
#include "engine/rounds.hpp"
#include "record_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::api {
namespace {

using namespace std::chrono_literals;
using testing_support::read_all;

// 1 GiB is far above what the tests reserve up front, at most 4 x 20001 = 80004 bytes. The same
// value goes to `held`, which needs the budget's full size.
constexpr std::uint64_t BUDGET = std::uint64_t{1} << 30;

/// Waits until `done()` holds, for at most a generous while; whether it came to hold.
template <typename F> bool eventually(F done) {
    // The deadline only bounds a failing test; a condition that comes to hold ends the wait at
    // once.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/// The `"counts":[...]` array of an event's text.
std::vector<std::uint32_t> counts_of(const std::string& event) {
    std::vector<std::uint32_t> counts;
    // The 10 is the length of `"counts":[`, so `open` is the first digit, or the closing bracket
    // when the array is empty.
    const auto open = event.find("\"counts\":[") + 10;
    const auto close = event.find(']', open);
    std::size_t at = open;
    while (at < close) {
        std::size_t used = 0;
        // `stoul` stops at the first character that is no digit and leaves the digits' length in
        // `used`; the extra 1 steps over the comma. After the last entry it steps over the bracket
        // instead, which puts `at` past `close` and ends the loop.
        counts.push_back(static_cast<std::uint32_t>(std::stoul(event.substr(at), &used)));
        at += used + 1;
    }
    return counts;
}

TEST(EventText, IsDataThenTheRecordsJsonThenAnEmptyLineInAnyPieces) {
    const std::vector<std::uint32_t> counts{0, 0, 1};
    const StreamPayload payload{.counts = {.held = counts},
                                .done = true,
                                .elapsed_ms = 0.5,
                                .progress = 1.0,
                                .total_players = 2,
                                .total_rounds = 1,
                                .draw_rate = 1.0,
                                .min_wins = 2,
                                .max_wins = 2};
    const std::string expected =
        "data: {\"counts\":[0,0,1],\"done\":true,\"elapsed_ms\":0.5,\"progress\":1.0,"
        "\"total_players\":2,\"total_rounds\":1,\"draw_rate\":1.0,\"min_wins\":2,"
        "\"max_wins\":2}\n\n";
    // The sizes cut the text around its seams: `data: ` is 6 bytes long and the array's opening
    // bracket is byte 17. 5 and 16 therefore end just before a seam, 6 and 17 right on it, and
    // 4096 takes everything in one read.
    for (const std::size_t piece : {1, 5, 6, 16, 17, 4096}) {
        SCOPED_TRACE(piece);
        // Reading uses the text up, so each piece size needs a fresh one.
        auto text = event_text(payload);
        EXPECT_EQ(text.length(), expected.size());
        EXPECT_EQ(testing_support::read_whole(text, piece), expected);
    }
}

/// The stream's records against one reference call per chunk, on the same seed: the rounds run
/// ahead in batches on the engine pool and added chunk by chunk as the body takes them must still
/// give every chunk's histogram. Once the stream is over, its memory goes back.
TEST(StartStream, EveryRecordHoldsTheRoundsOfItsChunksInOrder) {
    net::BlockingPool blocking;
    engine::EnginePool engine{2};
    MemoryBudget budget{BUDGET};
    RecentRefusals refusals;
    const RunPlace place{blocking, engine, budget, refusals};
    const struct {
        std::uint32_t players, rounds;
        double p;
    } cases[] = {{200, 9500, 0.1}, {7, 250'000, 0.4},   {3000, 2500, 0.01}, {12, 3000, 1.0},
                 {199, 2010, 0.5}, {20'000, 2100, 0.3}, {1, 400'001, 0.25}, {200, 200'000, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.players << " players, " << c.rounds << " rounds");
        // The stream and the reference must start from the same bytes. Only the low byte of the
        // player count goes in, so 3000 players give 184.
        std::array<std::uint8_t, 32> seed{};
        seed[0] = static_cast<std::uint8_t>(c.players);
        const StreamJob job{.draw_rate = c.p,
                            .total_players = c.players,
                            .rounds = c.rounds,
                            .chunk_rounds = chunk_rounds_for(c.players)};
        // Four bytes for each entry from 0 to the player count, so 200 players need 804. The
        // reservation is moved into the stream, which from then on decides when it goes back.
        auto memory = budget.try_reserve(4 * (c.players + std::uint64_t{1}));
        ASSERT_TRUE(memory);
        auto source =
            start_stream(job, engine::SimRng::from_seed_bytes(seed), std::move(*memory), place);
        ASSERT_TRUE(source);
        const auto events = read_all(*source);

        auto reference_rng = engine::SimRng::from_seed_bytes(seed);
        // Kept across chunks and never cleared, because a record holds the totals of all rounds so
        // far and not those of its own chunk.
        std::vector<std::uint32_t> counts(c.players + std::size_t{1});
        std::uint32_t remaining = c.rounds;
        std::size_t index = 0;
        while (remaining > 0) {
            // A stream that ends early must fail here, before `events[index]` reads past the end.
            ASSERT_LT(index, events.size());
            // The last chunk takes what is left, so rounds that are no multiple of the chunk size
            // still end exactly at 0.
            const std::uint32_t batch = std::min(job.chunk_rounds, remaining);
            engine::run_rounds_reference(reference_rng, counts, c.players, c.p, batch);
            remaining -= batch;
            const auto summary = engine::summarize_counts(counts);
            const auto reported = engine::reported_counts(counts, summary.max_wins);
            EXPECT_EQ(counts_of(events[index]),
                      std::vector<std::uint32_t>(reported.begin(), reported.end()));
            EXPECT_NE(events[index].find("\"min_wins\":" + std::to_string(summary.min_wins) +
                                         ",\"max_wins\":" + std::to_string(summary.max_wins)),
                      std::string::npos);
            // The flag must be set on the last record and on none before it.
            EXPECT_EQ(events[index].find("\"done\":true") != std::string::npos, remaining == 0);
            ++index;
        }
        // The loop has matched one record to each chunk; this catches extra records after the last
        // one.
        EXPECT_EQ(index, events.size());
        source.reset();
        // The producer lets go of the run as it ends, on its own thread.
        EXPECT_TRUE(eventually([&] { return held(budget, BUDGET) == 0; }));
    }
}

/// A body that goes away stops the run: what the stream held goes back although most of its
/// rounds never ran.
TEST(StartStream, StopsWhenTheBodyGoes) {
    net::BlockingPool blocking;
    engine::EnginePool engine{2};
    MemoryBudget budget{BUDGET};
    RecentRefusals refusals;
    const RunPlace place{blocking, engine, budget, refusals};
    // 1000 players over 4,000,000,000 rounds make four million chunks, far too many to finish
    // during the wait below, so the memory can only come back through a stop.
    const StreamJob job{.total_players = 1000, .rounds = 4'000'000'000u, .chunk_rounds = 1000};
    auto memory = budget.try_reserve(4 * (job.total_players + std::uint64_t{1}));
    ASSERT_TRUE(memory);
    auto source = start_stream(job, engine::SimRng::from_os_random(), std::move(*memory), place);
    ASSERT_TRUE(source);
    // `read_all` returns at its limit of 3 without having seen the end, which leaves the run
    // unfinished.
    EXPECT_EQ(read_all(*source, 3).size(), 3u);
    // Shows that memory is still out before the source goes; without this, the zero checked
    // afterwards would prove nothing.
    EXPECT_GT(held(budget, BUDGET), 0u);
    source.reset();
    EXPECT_TRUE(eventually([&] { return held(budget, BUDGET) == 0; }));
}

} // namespace
} // namespace quillmere::api
