/*
 * Keeps one run's histogram, generator and progress together, and adds rounds to them a chunk at a
 * time. A run starts with a zeroed window as wide as its likely counts, then either draws each
 * chunk on the pool or takes win counts drawn elsewhere. Both ways widen the same range and
 * advance the same round count, which decides the next chunk's size and when the run is over.
 */
#include "chunked_run.hpp"

#include <algorithm>
#include <new>

namespace quillmere::engine {

namespace {

// At least 1, so a run with rounds left never gets an empty chunk, and at most the whole run: for
// 2000 rounds, 0 becomes 1 and 5000 becomes 2000.
std::uint32_t chunk_of(const RunShape& shape) noexcept {
    return std::clamp<std::uint32_t>(shape.chunk_rounds, 1,
                                     std::max<std::uint32_t>(shape.rounds, 1));
}

WinSummary widened(const std::optional<WinSummary>& range, WinSummary more) noexcept {
    return range ? widen(*range, more) : more;
}

} // namespace

struct ChunkedRun::State {
    State(const RunShape& run_shape, SimRng generator, std::uint64_t run_client,
          CountWindow histogram) noexcept
        : shape{run_shape}, client{run_client}, counts{std::move(histogram)}, rng{generator} {}

    RunShape shape;
    std::uint64_t client = 0;
    CountWindow counts;
    SimRng rng;
    std::optional<WinSummary> summary; ///< of the rounds taken
    std::uint32_t rounds_done = 0;
};

std::optional<ChunkedRun> ChunkedRun::start(const RunShape& shape, SimRng rng,
                                            std::uint64_t client) noexcept {
    const auto likely = likely_counts(shape.total_players, shape.p);
    auto counts = CountWindow::covering(likely.low, likely.high);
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

std::uint64_t ChunkedRun::window_bytes(const RunShape& shape) noexcept {
    const auto likely = likely_counts(shape.total_players, shape.p);
    return CountWindow::bytes_for(likely.low, likely.high);
}

ChunkedRun::ChunkedRun(std::unique_ptr<State> state) noexcept : state_{std::move(state)} {}
// Defined here, where State is complete, as its unique_ptr needs to delete it. A moved-from run
// has no state and may only be assigned to or destroyed.
ChunkedRun::ChunkedRun(ChunkedRun&&) noexcept = default;
ChunkedRun& ChunkedRun::operator=(ChunkedRun&&) noexcept = default;
ChunkedRun::~ChunkedRun() = default;

std::optional<ChunkView> ChunkedRun::next_chunk(EnginePool& pool, const std::stop_token& stop) {
    auto& s = *state_;
    const std::uint32_t take = next_chunk_rounds();
    if (take == 0)
        return std::nullopt;
    const auto added =
        pool.run_rounds(s.rng, s.counts, s.shape.total_players, s.shape.p, take, stop, s.client);
    // The pool can finish a call whose counts found no room, so a returned range alone does not
    // prove the histogram whole.
    if (!added || s.counts.spoiled())
        return std::nullopt;
    s.summary = widened(s.summary, *added);
    s.rounds_done += take;
    return ChunkView{s.counts.reported(s.summary->max_wins), *s.summary, s.rounds_done,
                     s.rounds_done == s.shape.rounds};
}

std::optional<ChunkView> ChunkedRun::fold(std::span<const std::uint32_t> round_wins) noexcept {
    auto& s = *state_;
    const auto [low, high] = range_of(round_wins);
    // Covering the chunk's whole range first lets the adds below go unchecked, and a failure
    // leaves the entries and the round count as they were.
    if (!s.counts.cover(low, high))
        return std::nullopt;
    for (const std::uint32_t k : round_wins)
        s.counts.add(k);
    s.summary = widened(s.summary, {low, high});
    s.rounds_done += static_cast<std::uint32_t>(round_wins.size());
    return ChunkView{s.counts.reported(s.summary->max_wins), *s.summary, s.rounds_done,
                     s.rounds_done == s.shape.rounds};
}

// 2500 rounds in chunks of 1000 give 1000, 1000, 500, then 0.
std::uint32_t ChunkedRun::next_chunk_rounds() const noexcept {
    const auto& s = *state_;
    return std::min(s.shape.chunk_rounds, s.shape.rounds - s.rounds_done);
}

bool ChunkedRun::finished() const noexcept { return state_->rounds_done == state_->shape.rounds; }

bool ChunkedRun::out_of_memory() const noexcept { return state_->counts.spoiled(); }

CountWindow ChunkedRun::take_histogram() noexcept { return std::move(state_->counts); }

} // namespace quillmere::engine
