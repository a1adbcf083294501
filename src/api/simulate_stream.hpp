#pragma once

#include "engine/engine_pool.hpp"
#include "engine/histogram.hpp"
#include "engine/sim_rng.hpp"
#include "engine/stopwatch.hpp"
#include "json.hpp"
#include "memory_budget.hpp"
#include "net/message.hpp"
#include "net/runtime.hpp"
#include "simulate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::api {

inline constexpr std::size_t STREAM_CHANNEL_CAPACITY = 8;

/// Everything a streaming worker is given; it owns the channel's only sending end.
struct StreamJob {
    net::RecordSender sender;
    double draw_rate = 0.1;
    std::uint32_t total_players = 200;
    std::uint32_t rounds = 1'000'000;
    std::uint32_t chunk_rounds = 1000;
    std::uint64_t connection = 0; ///< whose run it is, for the engine's share
};

/// Rounds between two records: floor(200000 / players), at least 1000.
[[nodiscard]] constexpr std::uint32_t chunk_rounds_for(std::uint32_t total_players) noexcept {
    const std::uint32_t even_share = 200'000 / total_players;
    return even_share > 1000 ? even_share : 1000;
}

/// One server-sent event: "data: ", the record's compact JSON, and two line feeds.
[[nodiscard]] std::string payload_to_event(const StreamPayload& payload);
/// The same event appended to `out`, its JSON written straight into it.
void append_event(std::string& out, const StreamPayload& payload);

/// A stream's worker between two chunks: the job, the histogram, the generator, the clock and
/// the rounds still to run, with the memory reserved for them. The histogram, the generator
/// (unless one is given) and the clock are made when the worker first runs.
struct StreamWorker {
    StreamJob job;
    MemoryBudget::Reservation reserved; ///< the histogram and the rounds run ahead
    std::uint32_t remaining = 0;
    bool record_due = false; ///< a chunk has run whose record is not made yet
    std::optional<engine::Histogram> counts = std::nullopt;
    std::optional<engine::SimRng> rng = std::nullopt;
    std::optional<engine::Stopwatch> clock = std::nullopt;
    std::optional<engine::WinSummary> summary = std::nullopt; ///< of the rounds run so far
    /// Win counts of rounds run ahead of the chunks sent, from `ahead_at` on (small chunks).
    std::vector<std::uint32_t> ahead = {};
    std::size_t ahead_at = 0;
};

/// Runs chunks while the channel has room, a record after each, the last with done = true; then
/// parks without a thread and is resumed on the blocking pool once the body has taken records
/// out. The worker runs on `place.pool` and its chunks' rounds on `place.engine`; each record
/// reserves what it holds from `place.budget` when it is made, and waits for the queue to empty
/// when that memory is taken. Stops, without simulating further, once the receiving end is gone
/// (within a slice of a chunk).
void stream_worker(StreamWorker worker, const RunPlace& place);

/// GET /api/simulate/stream: answers with an event stream fed by a worker on the runtime's
/// blocking pool, the rejection response, or 503 when the stream's memory cannot be had.
[[nodiscard]] net::Response simulate_stream(const net::Request& request, const RunPlace& place);

} // namespace quillmere::api
