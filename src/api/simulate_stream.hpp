#pragma once

#include "engine/engine_pool.hpp"
#include "json.hpp"
#include "net/message.hpp"
#include "net/runtime.hpp"

#include <cstdint>
#include <stop_token>
#include <string>

namespace quillmere::api {

inline constexpr std::size_t STREAM_CHANNEL_CAPACITY = 8;

/// Everything a streaming worker is given; it owns the channel's only sending end.
struct StreamJob {
    net::RecordSender sender;
    double draw_rate = 0.1;
    std::uint32_t total_players = 200;
    std::uint32_t rounds = 1'000'000;
    std::uint32_t chunk_rounds = 1000;
    /// Fires when the client has gone: the chunk in progress stops within a piece of its draws.
    std::stop_token stop;
};

/// Rounds between two records: floor(200000 / players), at least 1000.
[[nodiscard]] constexpr std::uint32_t chunk_rounds_for(std::uint32_t total_players) noexcept {
    const std::uint32_t even_share = 200'000 / total_players;
    return even_share > 1000 ? even_share : 1000;
}

/// One server-sent event: "data: ", the record's compact JSON, and two line feeds.
[[nodiscard]] std::string payload_to_event(const StreamPayload& payload);

/// Runs the whole stream on the calling thread (a thread of the blocking pool), each chunk's
/// rounds on the engine pool: a record after every chunk, the last with done = true. Stops,
/// without simulating further, when the job's stop token fires or at the first send that fails
/// because the receiving end is gone.
void stream_worker(StreamJob job, engine::EnginePool& pool);

/// GET /api/simulate/stream: answers at once with an event stream fed by a worker on the
/// runtime's blocking pool, or with the rejection response.
[[nodiscard]] net::Response simulate_stream(const net::Request& request, net::Runtime& runtime,
                                            engine::EnginePool& pool);

} // namespace quillmere::api
