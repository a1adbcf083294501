#include "api/run_memory.hpp"
#include "api/simulate_stream.hpp"
#include "engine/rounds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::api {
namespace {

/// What a client takes out of the channel: each record's event text, until the stream ends.
std::vector<std::string> read_all(net::RecordReceiver& receiver) {
    std::mutex mutex;
    std::condition_variable woken;
    bool ready = false;
    std::vector<std::string> events;
    for (;;) {
        net::RecordPtr record;
        const auto taken = receiver.try_receive(record);
        if (taken == net::RecordReceiver::Taken::end)
            return events;
        if (taken == net::RecordReceiver::Taken::record) {
            record->append_text(events.emplace_back());
            continue;
        }
        receiver.async_receive([&] {
            const std::lock_guard lock{mutex};
            ready = true;
            woken.notify_one();
        });
        std::unique_lock lock{mutex};
        woken.wait(lock, [&] { return ready; });
        ready = false;
    }
}

/// The `"counts":[...]` array of an event's text.
std::vector<std::uint32_t> counts_of(const std::string& event) {
    std::vector<std::uint32_t> counts;
    const auto open = event.find("\"counts\":[") + 10;
    const auto close = event.find(']', open);
    std::size_t at = open;
    while (at < close) {
        std::size_t used = 0;
        counts.push_back(static_cast<std::uint32_t>(std::stoul(event.substr(at), &used)));
        at += used + 1;
    }
    return counts;
}

TEST(PayloadToEvent, FramesTheRecordsJsonAsOneEvent) {
    const StreamPayload payload{.counts = {0, 0, 1}, .done = true, .total_players = 2};
    const std::string expected = "data: " + to_json(payload) + "\n\n";
    EXPECT_EQ(payload_to_event(payload), expected);
    std::string out = "before";
    append_event(out, payload);
    EXPECT_EQ(out, "before" + expected);
}

/// The stream's records against one reference run per chunk, on the same seed: small chunks run
/// several at a time on the engine pool must still give every chunk's histogram.
TEST(StreamWorker, EveryRecordHoldsTheRoundsOfItsChunksInOrder) {
    net::BlockingPool blocking;
    engine::EnginePool engine{2};
    MemoryBudget budget{std::uint64_t{1} << 30};
    RecentRefusals refusals;
    const struct {
        std::uint32_t players, rounds;
        double p;
    } cases[] = {{200, 9500, 0.1}, {7, 250'000, 0.4}, {3000, 2500, 0.01}, {12, 3000, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.players);
        std::array<std::uint8_t, 32> seed{};
        seed[0] = static_cast<std::uint8_t>(c.players);
        auto [sender, receiver] = net::make_channel(STREAM_CHANNEL_CAPACITY);
        StreamWorker worker{
            .job = {.sender = std::move(sender),
                    .draw_rate = c.p,
                    .total_players = c.players,
                    .rounds = c.rounds,
                    .chunk_rounds = chunk_rounds_for(c.players)},
            .reserved = *budget.try_reserve(stream_base_bytes(c.players, c.rounds)),
            .remaining = c.rounds,
            .rng = engine::SimRng::from_seed_bytes(seed),
        };
        const RunPlace place{blocking, engine, budget, refusals};
        blocking.submit([worker = std::move(worker), place]() mutable {
            stream_worker(std::move(worker), place);
        });
        const auto events = read_all(receiver);

        auto reference_rng = engine::SimRng::from_seed_bytes(seed);
        std::vector<std::uint32_t> counts(c.players + std::size_t{1});
        std::uint32_t remaining = c.rounds;
        std::size_t index = 0;
        while (remaining > 0) {
            ASSERT_LT(index, events.size());
            const std::uint32_t batch = std::min(chunk_rounds_for(c.players), remaining);
            engine::run_rounds_reference(reference_rng, counts, c.players, c.p, batch);
            remaining -= batch;
            const auto summary = engine::summarize_counts(counts);
            const auto reported = engine::reported_counts(counts, summary.max_wins);
            EXPECT_EQ(counts_of(events[index]),
                      std::vector<std::uint32_t>(reported.begin(), reported.end()));
            EXPECT_NE(events[index].find("\"min_wins\":" + std::to_string(summary.min_wins)),
                      std::string::npos);
            EXPECT_EQ(events[index].find("\"done\":true") != std::string::npos, remaining == 0);
            ++index;
        }
        EXPECT_EQ(index, events.size());
        EXPECT_EQ(budget.in_use(), 0u); // every reservation went back with the records
    }
}

} // namespace
} // namespace quillmere::api
