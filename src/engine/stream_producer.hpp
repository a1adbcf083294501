#pragma once

#include "chunked_run.hpp"
#include "engine_pool.hpp"
#include "rounds.hpp"
#include "sim_rng.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillmere::engine {

/// How large a producer's batches are. The defaults suit the engine's speed; tests make batches of
/// a few chunks so that many of them are in flight.
struct ProducerTuning {
    /// A batch holds whole chunks of up to this many draws, so that it pays for waking the pool's
    /// workers and cutting the call into pieces (tens of microseconds), and a stream is handed
    /// over between threads once a batch rather than once a chunk...
    std::uint64_t batch_draws = std::uint64_t{1} << 26;
    /// ... and at most this many rounds, 240 KB of win counts: small enough a buffer for the
    /// allocator to hand back from its heap rather than map afresh (and fault in) for every
    /// stream, but at least one chunk.
    std::uint64_t batch_rounds = 60'000;
    /// Batches on the engine at once (1 to MAX_BATCHES_IN_FLIGHT): each one's pieces wait behind
    /// the one before, so that the workers go on to the next batch while the last pieces of the
    /// current one run, and still have one when the thread that posts the next is slow to run
    /// (it shares the CPUs with the workers).
    std::uint32_t batches_in_flight = 3;
    /// Batches held at once, in flight or run and not yet taken (at least batches_in_flight):
    /// the rounds ahead of the consumer. Above batches_in_flight, so that a consumer slow to wake
    /// does not hold the engine up.
    std::uint32_t batches_held = 5;
    /// Whether a job whose batch has run goes on, on its own thread, with the first batch it
    /// claims, rather than posting it: a thread already awake takes it, and the thread that
    /// `post` would wake for it is spared, once a batch. Tests that run each job themselves, in
    /// the order they choose, turn it off.
    bool next_on_same_thread = true;
};

/// The most batches a producer has on the engine at once.
inline constexpr std::uint32_t MAX_BATCHES_IN_FLIGHT = 4;

/// What the producer has run so far, for the memory gate: the rounds run (whether taken or not)
/// and the range of their win counts.
struct RoundsRun {
    std::uint32_t rounds = 0;
    WinSummary range;
};

/// Where the producer stands. `running`: a batch is queued or on the engine; `parked`: the rounds
/// ahead fill their room and nothing runs until the consumer takes some; `ended`: every round has
/// run, or the producer was stopped; `failed`: the gate refused a batch or memory ran out, and the
/// stream ends without its remaining chunks.
enum class ProducerPhase { running, parked, ended, failed };

/// A stream's producer and its consumer, split between threads. The producer runs the rounds of a
/// run ahead of the consumer, a batch of whole chunks at a time, on the engine pool; each batch is
/// a job that `post` hands to the thread that runs it, or that a job goes on with once its own
/// batch is done (next_on_same_thread). Several batches are in flight at once
/// (batches_in_flight), each starting at the generator's jump past the one before, so that the
/// pool's workers go on to the next batch while the last pieces of the current one are still
/// running. The consumer takes the chunks in order and adds each to the run's histogram; the
/// records are the same as one run_rounds_reference call per chunk on the same seed, whatever the
/// order in which batches end.
///
/// The rounds ahead are bounded (batches_held batches, ahead_bytes), so a consumer that stops
/// taking chunks parks the producer; dropping the producer stops it within a piece of each batch in
/// flight, and everything it holds (the histogram, the batches, the gate and what the gate holds)
/// goes with the last of them.
class StreamProducer {
  public:
    /// Hands a job to the thread that will run it (the api's blocking pool). Must not run the job
    /// before it returns.
    using Post = std::function<void(std::function<void()>)>;
    /// Asked before a batch is given to the consumer, with everything run so far: whether it may
    /// be kept (the memory for the records it can make). It may wait briefly; it is never called
    /// twice at once.
    using Gate = std::function<bool(const RoundsRun&)>;
    /// Wakes a consumer that waits for a chunk. It must only post or signal.
    using Wake = std::function<void()>;

    /// A producer of `shape` on `rng`, its first batches posted; nothing when its histogram or
    /// its state cannot be had. `client`: whose run it is, for the engine pool's share. `engine`
    /// outlives every job posted.
    [[nodiscard]] static std::optional<StreamProducer> start(const RunShape& shape, SimRng rng,
                                                             std::uint64_t client,
                                                             EnginePool& engine, Post post,
                                                             Gate gate, ProducerTuning tuning = {});

    StreamProducer(StreamProducer&&) noexcept;
    StreamProducer& operator=(StreamProducer&&) noexcept;
    /// Stops the producer (stop()).
    ~StreamProducer();

    /// The consumer: the next chunk, added to the histogram, if all its rounds are in. Resumes a
    /// producer that was parked for room.
    [[nodiscard]] std::optional<ChunkView> fold_next();
    /// The consumer: whether no chunk will come any more (every one taken, or the producer failed).
    [[nodiscard]] bool over() const;
    /// The consumer: runs `wake` once fold_next has a chunk or over() holds: at once if so, else
    /// from the producer's thread. At most one waits at a time.
    void when_ready(Wake wake);
    /// Stops the producer: batches in flight end within a piece, and none is started again.
    void stop() noexcept;

    [[nodiscard]] ProducerPhase phase() const;

    /// The most memory the batches take at once, in bytes.
    [[nodiscard]] static std::uint64_t ahead_bytes(const RunShape& shape,
                                                   const ProducerTuning& tuning = {}) noexcept;

    struct State;

  private:
    explicit StreamProducer(std::shared_ptr<State> state) noexcept;
    /// Shared with the jobs in flight, which may outlive the consumer.
    std::shared_ptr<State> state_;
};

} // namespace quillmere::engine
