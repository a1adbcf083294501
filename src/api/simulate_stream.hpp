#pragma once

#include "json.hpp"
#include "net/message.hpp"
#include "simulate.hpp"

#include <cstdint>
#include <string>

namespace quillmere::api {

/// The chunk rule: a record follows about DRAWS_PER_CHUNK player draws (rounds times players),
/// and at least MIN_CHUNK_ROUNDS rounds.
inline constexpr std::uint32_t DRAWS_PER_CHUNK = 200'000;
inline constexpr std::uint32_t MIN_CHUNK_ROUNDS = 1000;

/// Everything a stream's run is given.
struct StreamJob {
    double draw_rate = DEFAULT_DRAW_RATE;
    std::uint32_t total_players = DEFAULT_TOTAL_PLAYERS;
    std::uint32_t rounds = DEFAULT_ROUNDS;
    std::uint32_t chunk_rounds = MIN_CHUNK_ROUNDS;
    std::uint64_t connection = 0; ///< whose run it is, for the engine's share
};

/// Rounds between two records: floor(DRAWS_PER_CHUNK / players), at least MIN_CHUNK_ROUNDS.
[[nodiscard]] constexpr std::uint32_t chunk_rounds_for(std::uint32_t total_players) noexcept {
    const std::uint32_t even_share = DRAWS_PER_CHUNK / total_players;
    return even_share > MIN_CHUNK_ROUNDS ? even_share : MIN_CHUNK_ROUNDS;
}

/// The records of a stream's run, as an event stream's source: its rounds run ahead on the
/// engine pool in batches, each a job on `place.pool` (the engine's StreamProducer); each record
/// is made when the body takes it, from the next chunk of those rounds. The producer pauses while
/// the rounds ahead fill their room, and stops when the source is dropped. The run's histogram and
/// the rounds ahead are reserved in `held`; before each batch is kept, room is reserved for the
/// records' text in flight, as it grows (`records` is what is already reserved for it), and the
/// stream ends (without its last record) when that memory cannot be had. Nothing
/// when the run's histogram cannot be had.
[[nodiscard]] std::unique_ptr<net::RecordSource>
start_stream(const StreamJob& job, engine::SimRng rng, MemoryBudget::Reservation held,
             const RunPlace& place, MemoryBudget::Reservation records = {});

/// GET /api/simulate/stream: answers with an event stream whose records are made as the client
/// takes them, the rejection response, or 503 when the stream's memory cannot be had.
[[nodiscard]] net::Response simulate_stream(const net::Request& request, const RunPlace& place);

} // namespace quillmere::api
