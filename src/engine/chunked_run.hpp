#pragma once

#include "count_window.hpp"
#include "engine_pool.hpp"
#include "rounds.hpp"
#include "sim_rng.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace quillmere::engine {

/// What a run's histogram holds after one of its chunks: the reported histogram (entries
/// 0 ... max_wins), the range of win counts so far and the rounds done. The view is valid until
/// the run takes its next chunk.
struct ChunkView {
    ReportedCounts reported;
    WinSummary summary;
    std::uint32_t rounds_done = 0;
    bool last = false; ///< the run's last chunk
};

/// The rounds of one run, `total_players` players each at probability `p`, taken in chunks of
/// `chunk_rounds` (the last may be shorter).
struct RunShape {
    std::uint32_t total_players = 1;
    double p = 0;
    std::uint32_t rounds = 1;
    std::uint32_t chunk_rounds = 1;
};

/// One run taken chunk by chunk: its histogram, its generator and the range of win counts so far.
/// After every chunk the histogram is exactly what one run_rounds_reference call per chunk, on the
/// same seed, leaves. The histogram is a CountWindow: it holds the entries that the run's counts
/// are expected to reach (window_bytes) and grows if they go further.
///
/// Two ways to use it:
/// - `next_chunk` runs each chunk on the pool straight into the histogram (a one-shot run is a
///   run of one chunk);
/// - `fold` adds a chunk's rounds whose win counts were run elsewhere (a StreamProducer's batches).
class ChunkedRun {
  public:
    /// A run of `shape` on `rng`; nothing when its histogram cannot be had. `client`: whose run it
    /// is, for the engine pool's share.
    [[nodiscard]] static std::optional<ChunkedRun> start(const RunShape& shape, SimRng rng,
                                                         std::uint64_t client = 0) noexcept;
    /// The memory that the histogram of a run of `shape` takes from its start.
    [[nodiscard]] static std::uint64_t window_bytes(const RunShape& shape) noexcept;

    ChunkedRun(ChunkedRun&&) noexcept;
    ChunkedRun& operator=(ChunkedRun&&) noexcept;
    ~ChunkedRun();

    /// Runs the next chunk on the pool and adds it to the histogram. Nothing when `stop` fired
    /// first, or when the histogram could not grow (out_of_memory()); the run is then spoiled and
    /// is only dropped.
    [[nodiscard]] std::optional<ChunkView> next_chunk(EnginePool& pool,
                                                      const std::stop_token& stop);

    /// Adds the next chunk, given as the win count of each of its rounds (next_chunk_rounds()
    /// of them, at least one), to the histogram. Nothing when the histogram could not grow.
    [[nodiscard]] std::optional<ChunkView> fold(std::span<const std::uint32_t> round_wins) noexcept;
    /// The rounds of the next chunk; 0 once every chunk has been taken.
    [[nodiscard]] std::uint32_t next_chunk_rounds() const noexcept;
    /// Whether every chunk has been taken.
    [[nodiscard]] bool finished() const noexcept;
    /// Whether a chunk was lost because the histogram could not grow.
    [[nodiscard]] bool out_of_memory() const noexcept;

    /// The histogram, for the one-shot's answer; the run is over.
    [[nodiscard]] CountWindow take_histogram() noexcept;

    struct State;

  private:
    explicit ChunkedRun(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

} // namespace quillmere::engine
