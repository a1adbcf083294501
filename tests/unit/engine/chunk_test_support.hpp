#pragma once

// What the tests of chunked runs share: each chunk's histogram by one reference call per chunk,
// and the shapes of the stream's chunk rule around its edges.

#include "engine/chunked_run.hpp"
#include "engine/rounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::engine::testing_support {

/// What a chunk should show: the histogram after it, by one reference call per chunk.
struct Expected {
    std::vector<std::uint32_t> reported;
    WinSummary summary;
    std::uint32_t rounds_done;
    bool last;
};

inline std::vector<Expected> reference_chunks(const RunShape& shape, const SimRng::State& start) {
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

/// Every entry of a reported histogram, the zeros below its window too.
inline std::vector<std::uint32_t> every_entry(const ReportedCounts& counts) {
    std::vector<std::uint32_t> entries(counts.zeros, 0);
    entries.insert(entries.end(), counts.held.begin(), counts.held.end());
    return entries;
}

inline void expect_chunk(const std::optional<ChunkView>& got, const Expected& want) {
    ASSERT_TRUE(got);
    EXPECT_EQ(every_entry(got->reported), want.reported);
    EXPECT_EQ(got->summary, want.summary);
    EXPECT_EQ(got->rounds_done, want.rounds_done);
    EXPECT_EQ(got->last, want.last);
}

/// The shapes of the stream's chunk rule around its edges: one player, 199, 200 and 201 players,
/// chunks that do not divide the rounds, p = 0 and 1, and chunks too large to run ahead whole.
inline const RunShape SHAPES[] = {
    {.total_players = 1, .p = 0.3, .rounds = 450'000, .chunk_rounds = 200'000},
    {.total_players = 199, .p = 0.1, .rounds = 3000, .chunk_rounds = 1005},
    {.total_players = 200, .p = 0.1, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 201, .p = 0.1, .rounds = 2000, .chunk_rounds = 1000},
    {.total_players = 3000, .p = 0.0, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 12, .p = 1.0, .rounds = 3000, .chunk_rounds = 1000},
    {.total_players = 20'000, .p = 0.2, .rounds = 2500, .chunk_rounds = 1000},
    {.total_players = 5, .p = 0.5, .rounds = 1, .chunk_rounds = 1},
};

} // namespace quillmere::engine::testing_support
