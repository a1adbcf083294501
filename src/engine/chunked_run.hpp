#pragma once

#include "engine_pool.hpp"
#include "histogram.hpp"
#include "rounds.hpp"
#include "sim_rng.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace quillmere::engine {

/// What a run's histogram holds after one of its chunks: the reported histogram (entries
/// 0 ... max_wins), the range of win counts so far and the rounds done. The view is valid until
/// the run folds its next chunk.
struct ChunkView {
    std::span<const std::uint32_t> reported;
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

/// One run taken chunk by chunk: its histogram, its generator, the range of win counts so far,
/// and the rounds run ahead of the chunks taken. After every chunk the histogram is exactly what
/// one run_rounds_reference call per chunk, on the same seed, leaves.
///
/// Two ways to use it:
/// - on one thread, `next_chunk` runs each chunk on the pool straight into the histogram (a
///   one-shot run is a run of one chunk);
/// - split between two threads: one (on the blocking pool) calls `run_ahead`, which runs the win
///   count of each of the next rounds on the pool, a batch of whole chunks at a time; the other
///   calls `fold_next`, which adds the next chunk's rounds to the histogram as soon as they are
///   all ahead. Neither waits for the other; the rounds ahead are bounded (`wants_ahead`), so that
///   a consumer that stops taking chunks stops the producer too.
class ChunkedRun {
  public:
    /// A run of `shape` on `rng`; nothing when its histogram cannot be had. `client`: whose run it
    /// is, for the engine pool's share.
    [[nodiscard]] static std::optional<ChunkedRun> start(const RunShape& shape, SimRng rng,
                                                         std::uint64_t client = 0) noexcept;

    ChunkedRun(ChunkedRun&&) noexcept;
    ChunkedRun& operator=(ChunkedRun&&) noexcept;
    ~ChunkedRun();

    /// Runs the next chunk on the pool and adds it to the histogram. Nothing when `stop` fired
    /// first; the run is then spoiled and is only dropped.
    [[nodiscard]] std::optional<ChunkView> next_chunk(EnginePool& pool,
                                                      const std::stop_token& stop);

    /// Whether the producer may run another batch ahead: rounds remain to run and the rounds
    /// ahead leave room for a batch.
    [[nodiscard]] bool wants_ahead() const;
    /// The producer: runs the next batch of rounds ahead on the pool. False when `stop` fired
    /// first (the run is then spoiled).
    [[nodiscard]] bool run_ahead(EnginePool& pool, const std::stop_token& stop);
    /// The consumer: the next chunk, added to the histogram, if all its rounds are ahead.
    [[nodiscard]] std::optional<ChunkView> fold_next();
    /// The consumer: whether fold_next has a chunk to give, or every chunk has been taken.
    [[nodiscard]] bool chunk_ready() const;
    /// The consumer: whether every chunk has been taken.
    [[nodiscard]] bool finished() const;
    /// The highest win count among the rounds run so far (ahead or folded), and the rounds run
    /// so far: what the chunks still to take can report at most.
    [[nodiscard]] WinSummary range_ahead() const;
    [[nodiscard]] std::uint32_t rounds_run() const;

    /// The most memory the rounds ahead take at once, in bytes.
    [[nodiscard]] static std::uint64_t ahead_bytes(const RunShape& shape) noexcept;

    /// The histogram, for the one-shot's answer; the run is over.
    [[nodiscard]] Histogram take_histogram() noexcept;

    struct State;

  private:
    explicit ChunkedRun(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

} // namespace quillmere::engine
