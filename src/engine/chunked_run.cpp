#include "chunked_run.hpp"

#include <algorithm>
#include <new>

namespace quillmere::engine {

namespace {

/// A batch run ahead holds whole chunks of up to this many draws, so that it pays for waking the
/// pool's workers and cutting the call into pieces (tens of microseconds), and a stream is handed
/// over between threads once a batch rather than once a chunk...
constexpr std::uint64_t AHEAD_DRAWS = std::uint64_t{1} << 26;
/// ... and at most this many rounds, 240 KB of win counts: small enough a buffer for the
/// allocator to hand back from its heap rather than map afresh (and fault in) for every stream,
/// but at least one chunk.
constexpr std::uint64_t AHEAD_ROUNDS = 60'000;
/// Batches that may be ahead at once: one being taken while the next is run.
constexpr std::uint64_t AHEAD_BATCHES = 2;

std::uint32_t chunk_of(const RunShape& shape) noexcept {
    return std::clamp<std::uint32_t>(shape.chunk_rounds, 1,
                                     std::max<std::uint32_t>(shape.rounds, 1));
}

std::uint32_t batch_rounds(const RunShape& shape) noexcept {
    const std::uint64_t chunk = chunk_of(shape);
    const std::uint64_t chunk_draws = chunk * shape.total_players;
    const std::uint64_t by_draws = AHEAD_DRAWS / std::max<std::uint64_t>(chunk_draws, 1);
    const std::uint64_t by_rounds = std::max<std::uint64_t>(AHEAD_ROUNDS / chunk, 1);
    const std::uint64_t chunks = std::clamp<std::uint64_t>(by_draws, 1, by_rounds);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk * chunks, shape.rounds));
}

WinSummary widened(const std::optional<WinSummary>& range, WinSummary more) noexcept {
    return range ? widen(*range, more) : more;
}

} // namespace

/// The producer's side (the generator and the rounds it has run) and the consumer's (the
/// histogram and the rounds taken) share only the rounds ahead, under the mutex.
struct ChunkedRun::State {
    State(const RunShape& run_shape, SimRng generator, std::uint64_t run_client,
          Histogram histogram) noexcept
        : shape{run_shape}, client{run_client}, batch{batch_rounds(run_shape)},
          counts{std::move(histogram)}, rng{generator} {}

    RunShape shape;
    std::uint64_t client = 0;
    std::uint32_t batch = 1;
    Histogram counts;
    SimRng rng;

    // The consumer's.
    std::optional<WinSummary> summary; ///< of the rounds taken
    std::uint32_t rounds_done = 0;

    mutable std::mutex mutex;
    std::deque<std::vector<std::uint32_t>> ahead; ///< batches of win counts, oldest first
    /// Batches taken, kept for the next ones: a fresh buffer of this size would be mapped, zeroed
    /// and faulted in page by page every time.
    std::vector<std::vector<std::uint32_t>> spare;
    std::size_t taken_of_front = 0; ///< rounds of ahead.front() already taken
    std::uint64_t rounds_ahead = 0;
    std::uint32_t rounds_run = 0;        ///< ahead or taken
    std::optional<WinSummary> range_run; ///< of the rounds run
};

std::optional<ChunkedRun> ChunkedRun::start(const RunShape& shape, SimRng rng,
                                            std::uint64_t client) noexcept {
    auto counts = Histogram::zeroed(std::size_t{shape.total_players} + 1);
    if (!counts)
        return std::nullopt;
    RunShape whole = shape;
    whole.chunk_rounds = chunk_of(shape);
    auto state =
        std::unique_ptr<State>{new (std::nothrow) State{whole, rng, client, std::move(*counts)}};
    if (!state)
        return std::nullopt;
    return ChunkedRun{std::move(state)};
}

ChunkedRun::ChunkedRun(std::unique_ptr<State> state) noexcept : state_{std::move(state)} {}
ChunkedRun::ChunkedRun(ChunkedRun&&) noexcept = default;
ChunkedRun& ChunkedRun::operator=(ChunkedRun&&) noexcept = default;
ChunkedRun::~ChunkedRun() = default;

std::optional<ChunkView> ChunkedRun::next_chunk(EnginePool& pool, const std::stop_token& stop) {
    auto& s = *state_;
    if (s.rounds_done == s.shape.rounds)
        return std::nullopt;
    const std::uint32_t take = std::min(s.shape.chunk_rounds, s.shape.rounds - s.rounds_done);
    const auto added = pool.run_rounds(s.rng, s.counts.entries(), s.shape.total_players, s.shape.p,
                                       take, stop, s.client);
    if (!added)
        return std::nullopt;
    s.summary = widened(s.summary, *added);
    s.rounds_done += take;
    {
        const std::lock_guard lock{s.mutex};
        s.rounds_run = s.rounds_done;
        s.range_run = s.summary;
    }
    return ChunkView{reported_counts(s.counts.entries(), s.summary->max_wins), *s.summary,
                     s.rounds_done, s.rounds_done == s.shape.rounds};
}

bool ChunkedRun::wants_ahead() const {
    const auto& s = *state_;
    const std::lock_guard lock{s.mutex};
    const std::uint32_t next = std::min(s.batch, s.shape.rounds - s.rounds_run);
    return next > 0 && s.rounds_ahead + next <= AHEAD_BATCHES * s.batch;
}

bool ChunkedRun::run_ahead(EnginePool& pool, const std::stop_token& stop) {
    auto& s = *state_;
    std::uint32_t count = 0;
    {
        const std::lock_guard lock{s.mutex};
        count = std::min(s.batch, s.shape.rounds - s.rounds_run);
    }
    if (count == 0)
        return true;
    std::vector<std::uint32_t> wins;
    {
        const std::lock_guard lock{s.mutex};
        if (!s.spare.empty()) {
            wins = std::move(s.spare.back());
            s.spare.pop_back();
        }
    }
    wins.resize(count); // a spare of a batch's size is not written again
    // The generator is the producer's alone: it runs outside the lock.
    if (!pool.run_round_wins(s.rng, wins, s.shape.total_players, s.shape.p, stop, s.client))
        return false;
    std::uint32_t low = wins.front();
    std::uint32_t high = wins.front();
    for (const std::uint32_t k : wins) { // two plain reductions, which the compiler vectorises
        low = std::min(low, k);
        high = std::max(high, k);
    }
    const WinSummary range{low, high};
    const std::lock_guard lock{s.mutex};
    s.ahead.push_back(std::move(wins));
    s.rounds_ahead += count;
    s.rounds_run += count;
    s.range_run = widened(s.range_run, range);
    return true;
}

std::optional<ChunkView> ChunkedRun::fold_next() {
    auto& s = *state_;
    if (s.rounds_done == s.shape.rounds)
        return std::nullopt;
    const std::uint32_t take = std::min(s.shape.chunk_rounds, s.shape.rounds - s.rounds_done);
    std::span<const std::uint32_t> wins;
    {
        const std::lock_guard lock{s.mutex};
        // Batches hold whole chunks (the run's last one excepted), so a chunk is in one batch.
        if (s.ahead.empty() || s.ahead.front().size() - s.taken_of_front < take)
            return std::nullopt;
        // A batch stays where it is while later ones are added behind it.
        wins = std::span{s.ahead.front()}.subspan(s.taken_of_front, take);
    }
    auto counts = s.counts.entries();
    std::uint32_t low = wins.front();
    std::uint32_t high = wins.front();
    for (const std::uint32_t k : wins) {
        ++counts[k];
        low = std::min(low, k);
        high = std::max(high, k);
    }
    s.summary = widened(s.summary, {low, high});
    s.rounds_done += take;
    {
        const std::lock_guard lock{s.mutex};
        s.taken_of_front += take;
        s.rounds_ahead -= take;
        if (s.taken_of_front == s.ahead.front().size()) {
            s.spare.push_back(std::move(s.ahead.front()));
            s.ahead.pop_front();
            s.taken_of_front = 0;
        }
    }
    return ChunkView{reported_counts(counts, s.summary->max_wins), *s.summary, s.rounds_done,
                     s.rounds_done == s.shape.rounds};
}

bool ChunkedRun::chunk_ready() const {
    const auto& s = *state_;
    if (s.rounds_done == s.shape.rounds)
        return true;
    const std::uint32_t take = std::min(s.shape.chunk_rounds, s.shape.rounds - s.rounds_done);
    const std::lock_guard lock{s.mutex};
    return !s.ahead.empty() && s.ahead.front().size() - s.taken_of_front >= take;
}

bool ChunkedRun::finished() const { return state_->rounds_done == state_->shape.rounds; }

WinSummary ChunkedRun::range_ahead() const {
    const std::lock_guard lock{state_->mutex};
    return state_->range_run.value_or(WinSummary{});
}

std::uint32_t ChunkedRun::rounds_run() const {
    const std::lock_guard lock{state_->mutex};
    return state_->rounds_run;
}

std::uint64_t ChunkedRun::ahead_bytes(const RunShape& shape) noexcept {
    // The batches ahead, and the one kept from the last taken (or being run).
    return (AHEAD_BATCHES + 1) * batch_rounds(shape) * sizeof(std::uint32_t);
}

Histogram ChunkedRun::take_histogram() noexcept { return std::move(state_->counts); }

} // namespace quillmere::engine
