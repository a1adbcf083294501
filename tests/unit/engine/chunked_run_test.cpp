#include "engine/chunked_run.hpp"
#include "kernel_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::engine {
namespace {

using namespace testing_support;

/// What a chunk should show: the histogram after it, by one reference call per chunk.
struct Expected {
    std::vector<std::uint32_t> reported;
    WinSummary summary;
    std::uint32_t rounds_done;
    bool last;
};

std::vector<Expected> reference_chunks(const RunShape& shape, const SimRng::State& start) {
    auto rng = SimRng::from_state(start);
    std::vector<std::uint32_t> counts(shape.total_players + std::size_t{1});
    std::vector<Expected> chunks;
    for (std::uint32_t done = 0; done < shape.rounds;) {
        const std::uint32_t take = std::min(shape.chunk_rounds, shape.rounds - done);
        run_rounds_reference(rng, counts, shape.total_players, shape.p, take);
        done += take;
        const auto summary = summarize_counts(counts);
        const auto reported = reported_counts(counts, summary.max_wins);
        chunks.push_back({{reported.begin(), reported.end()}, summary, done, done == shape.rounds});
    }
    return chunks;
}

void expect_chunk(const std::optional<ChunkView>& got, const Expected& want) {
    ASSERT_TRUE(got);
    EXPECT_EQ(std::vector<std::uint32_t>(got->reported.begin(), got->reported.end()),
              want.reported);
    EXPECT_EQ(got->summary, want.summary);
    EXPECT_EQ(got->rounds_done, want.rounds_done);
    EXPECT_EQ(got->last, want.last);
}

/// The shapes of the stream's chunk rule around its edges: one player, 199, 200 and 201 players,
/// chunks that do not divide the rounds, p = 0 and 1, and chunks too large to run ahead whole.
const RunShape SHAPES[] = {
    {.total_players = 1, .p = 0.3, .rounds = 450'000, .chunk_rounds = 200'000},
    {.total_players = 199, .p = 0.1, .rounds = 3000, .chunk_rounds = 1005},
    {.total_players = 200, .p = 0.1, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 201, .p = 0.1, .rounds = 2000, .chunk_rounds = 1000},
    {.total_players = 3000, .p = 0.0, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 12, .p = 1.0, .rounds = 3000, .chunk_rounds = 1000},
    {.total_players = 20'000, .p = 0.2, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 5, .p = 0.5, .rounds = 1, .chunk_rounds = 1},
};

/// Every way of taking the chunks gives each chunk's histogram as one reference call per chunk
/// leaves it: each chunk run straight into the histogram, or the rounds run ahead in batches and
/// added chunk by chunk.
TEST(ChunkedRun, EveryChunkIsTheReferencesChunk) {
    EnginePool pool{2};
    const std::function<std::optional<ChunkView>(ChunkedRun&)> ways[] = {
        [&pool](ChunkedRun& run) { return run.next_chunk(pool, {}); },
        [&pool](ChunkedRun& run) {
            auto chunk = run.fold_next();
            while (!chunk && run.wants_ahead()) {
                EXPECT_TRUE(run.run_ahead(pool, {}));
                chunk = run.fold_next();
            }
            return chunk;
        },
    };
    for (const auto& shape : SHAPES) {
        SCOPED_TRACE(testing::Message() << shape.total_players << " players, " << shape.rounds
                                        << " rounds by " << shape.chunk_rounds);
        const auto start = seed_state(static_cast<std::uint8_t>(shape.total_players));
        const auto expected = reference_chunks(shape, start);
        for (std::size_t way = 0; way < std::size(ways); ++way) {
            SCOPED_TRACE(way);
            auto run = ChunkedRun::start(shape, SimRng::from_state(start));
            ASSERT_TRUE(run);
            for (const auto& want : expected) {
                EXPECT_FALSE(run->finished());
                expect_chunk(ways[way](*run), want);
            }
            EXPECT_TRUE(run->finished());
            EXPECT_FALSE(ways[way](*run)); // nothing after the last chunk
        }
    }
}

TEST(ChunkedRun, OneChunkIsTheWholeRun) {
    EnginePool pool{2};
    const RunShape shape{
        .total_players = 200, .p = 0.1, .rounds = 1'000'000, .chunk_rounds = 1'000'000};
    const auto start = seed_state(9);
    auto run = ChunkedRun::start(shape, SimRng::from_state(start));
    ASSERT_TRUE(run);
    const auto chunk = run->next_chunk(pool, {});
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->last);
    const auto want = reference(start, 200, 0.1, 1'000'000);
    const auto histogram = run->take_histogram();
    EXPECT_EQ(std::vector<std::uint32_t>(histogram.entries().begin(), histogram.entries().end()),
              want.counts);
}

/// The rounds ahead are bounded: the producer is let run only while the consumer keeps taking.
TEST(ChunkedRun, RunsAheadOnlyWhileTheChunksAreTaken) {
    EnginePool pool{2};
    const RunShape shape{.total_players = 200, .p = 0.1, .rounds = 4'000'000, .chunk_rounds = 1000};
    auto run = ChunkedRun::start(shape, SimRng::from_state(seed_state(3)));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->chunk_ready());
    int batches = 0;
    while (run->wants_ahead()) {
        ASSERT_TRUE(run->run_ahead(pool, {}));
        ++batches;
        ASSERT_LT(batches, 10);
    }
    EXPECT_GE(batches, 1);
    const std::uint32_t ahead = run->rounds_run();
    EXPECT_LT(ahead, shape.rounds);
    EXPECT_GE(ChunkedRun::ahead_bytes(shape), std::uint64_t{ahead} * sizeof(std::uint32_t));
    // Taking every chunk of the first batch makes room for another.
    while (!run->wants_ahead()) {
        ASSERT_TRUE(run->chunk_ready());
        ASSERT_TRUE(run->fold_next());
    }
    // The range is that of every round run so far, whole batches ahead of the chunks taken.
    const auto run_so_far =
        reference(seed_state(3), shape.total_players, shape.p, run->rounds_run());
    EXPECT_EQ(run->range_ahead(), summarize_counts(run_so_far.counts));
}

TEST(ChunkedRun, StopsBetweenChunks) {
    EnginePool pool{2};
    const RunShape shape{.total_players = 200, .p = 0.1, .rounds = 10'000, .chunk_rounds = 1000};
    auto run = ChunkedRun::start(shape, SimRng::from_state(seed_state(4)));
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->next_chunk(pool, {}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(run->next_chunk(pool, stop.get_token()));

    auto ahead = ChunkedRun::start(shape, SimRng::from_state(seed_state(4)));
    ASSERT_TRUE(ahead);
    EXPECT_FALSE(ahead->run_ahead(pool, stop.get_token()));
    EXPECT_FALSE(ahead->fold_next());
}

} // namespace
} // namespace quillmere::engine
