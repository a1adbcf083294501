#include "chunk_test_support.hpp"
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

/// Every way of taking the chunks gives each chunk's histogram as one reference call per chunk
/// leaves it: each chunk run straight into the histogram, or each chunk's round wins run elsewhere
/// (on the pool, from a generator of their own) and folded in.
TEST(ChunkedRun, EveryChunkIsTheReferencesChunk) {
    EnginePool pool{2};
    for (const auto& shape : SHAPES) {
        SCOPED_TRACE(testing::Message() << shape.total_players << " players, " << shape.rounds
                                        << " rounds by " << shape.chunk_rounds);
        const auto start = seed_state(static_cast<std::uint8_t>(shape.total_players));
        const auto expected = reference_chunks(shape, start);
        auto wins_rng = SimRng::from_state(start);
        std::vector<std::uint32_t> wins;
        const std::function<std::optional<ChunkView>(ChunkedRun&)> ways[] = {
            [&pool](ChunkedRun& run) { return run.next_chunk(pool, {}); },
            [&](ChunkedRun& run) -> std::optional<ChunkView> {
                const std::uint32_t take = run.next_chunk_rounds();
                if (take == 0)
                    return std::nullopt;
                wins.resize(take);
                EXPECT_TRUE(pool.run_round_wins(wins_rng, wins, shape.total_players, shape.p, {}));
                return run.fold(wins);
            },
        };
        for (std::size_t way = 0; way < std::size(ways); ++way) {
            SCOPED_TRACE(way);
            auto run = ChunkedRun::start(shape, SimRng::from_state(start));
            ASSERT_TRUE(run);
            for (const auto& want : expected) {
                EXPECT_FALSE(run->finished());
                expect_chunk(ways[way](*run), want);
            }
            EXPECT_TRUE(run->finished());
            EXPECT_EQ(run->next_chunk_rounds(), 0u);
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
    std::vector<std::uint32_t> every(want.counts.size());
    for (std::uint32_t k = 0; k < every.size(); ++k)
        every[k] = histogram.at(k);
    EXPECT_EQ(every, want.counts);
    // Entries around the mean are held, not one a player.
    EXPECT_LT(histogram.size(), 200u);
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
}

} // namespace
} // namespace quillmere::engine
