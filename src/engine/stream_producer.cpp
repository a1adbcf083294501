#include "stream_producer.hpp"

#include "rounds_jump.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <stop_token>
#include <utility>
#include <vector>

namespace quillmere::engine {

namespace {

/// The rounds of a chunk, as ChunkedRun takes them.
std::uint32_t chunk_of(const RunShape& shape) noexcept {
    return std::clamp<std::uint32_t>(shape.chunk_rounds, 1,
                                     std::max<std::uint32_t>(shape.rounds, 1));
}

std::uint32_t batch_rounds_of(const RunShape& shape, const ProducerTuning& tuning) noexcept {
    const std::uint64_t chunk = chunk_of(shape);
    const std::uint64_t chunk_draws = chunk * shape.total_players;
    const std::uint64_t by_draws = tuning.batch_draws / std::max<std::uint64_t>(chunk_draws, 1);
    const std::uint64_t by_rounds = std::max<std::uint64_t>(tuning.batch_rounds / chunk, 1);
    const std::uint64_t chunks = std::clamp<std::uint64_t>(by_draws, 1, by_rounds);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(chunk * chunks, std::max<std::uint32_t>(shape.rounds, 1)));
}

std::uint32_t in_flight_of(const ProducerTuning& tuning) noexcept {
    return std::clamp<std::uint32_t>(tuning.batches_in_flight, 1, MAX_BATCHES_IN_FLIGHT);
}

std::uint32_t held_of(const ProducerTuning& tuning) noexcept {
    return std::max(tuning.batches_held, in_flight_of(tuning));
}

/// The win counts of one batch, in the run's order.
struct Batch {
    std::vector<std::uint32_t> wins; ///< the job's alone until `ready`
    bool ready = false;              ///< run and let through the gate: the consumer's to take
};

/// A batch handed to a job: where its rounds start in the generator's sequence.
struct Claim {
    Batch* batch = nullptr;
    SimRng::State start{};
    std::uint32_t rounds = 0;
};

/// The batches claimed under the lock, to be posted once it is let go: never more than may be in
/// flight, and held without allocating.
struct Claims {
    std::array<Claim, MAX_BATCHES_IN_FLIGHT> items{};
    std::size_t count = 0;
};

} // namespace

/// Everything the producer and the consumer share, under `mutex`, except the consumer's run
/// (its histogram) and each job's own batch while it runs.
///
/// The invariants that keep a wake-up from being lost, both kept under `mutex`:
/// - `wake` is stored only after the consumer found nothing to take (chunk_ready_locked() false
///   and not over), and every change that can give it something (a batch becoming ready, the
///   producer failing) is made under the same lock and takes the stored wake with it; so no change
///   falls between the consumer's look and its store.
/// - The producer is parked (no job in flight while rounds remain) only because `ahead` is full;
///   every batch the consumer empties is dropped under the lock, which then starts the jobs that
///   the freed room allows (spawn_locked); so a park and the freeing of room cannot miss each
///   other, and a consumer that stops taking leaves the producer parked.
/// `gate_mutex` only keeps two jobs from asking the gate at once; it is taken before `mutex`,
/// never while holding it.
struct StreamProducer::State {
    State(ChunkedRun chunked, const RunShape& run_shape, SimRng generator, std::uint64_t run_client,
          EnginePool& engine_pool, Post post_job, Gate keep_gate, const ProducerTuning& tuning)
        : shape{run_shape}, client{run_client}, chunk_rounds{chunk_of(run_shape)},
          batch_rounds{batch_rounds_of(run_shape, tuning)}, batches_in_flight{in_flight_of(tuning)},
          batches_held{held_of(tuning)}, next_on_same_thread{tuning.next_on_same_thread},
          engine{engine_pool}, post{std::move(post_job)}, gate{std::move(keep_gate)},
          run{std::move(chunked)}, next_start{generator.state()} {}

    const RunShape shape;
    const std::uint64_t client;
    const std::uint32_t chunk_rounds;
    const std::uint32_t batch_rounds;
    const std::uint32_t batches_in_flight;
    const std::size_t batches_held;
    const bool next_on_same_thread;
    EnginePool& engine;
    const Post post;
    const Gate gate;
    std::stop_source stop;

    ChunkedRun run; ///< the consumer's alone

    std::mutex gate_mutex;
    mutable std::mutex mutex;
    ProducerPhase phase = ProducerPhase::running;
    std::uint32_t in_flight = 0;    ///< jobs posted and not yet done; running <=> in_flight > 0
    std::deque<Batch> ahead;        ///< claimed batches, oldest first; held in place while taken
    std::size_t taken_of_front = 0; ///< rounds of ahead.front() already taken
    std::uint32_t rounds_taken = 0; ///< the consumer's count, for the producer's threads to read
    /// Buffers of batches taken, kept for the next ones: a fresh buffer of this size would be
    /// mapped, zeroed and faulted in page by page every time.
    std::vector<std::vector<std::uint32_t>> spare;
    SimRng::State next_start; ///< where the next claimed batch starts
    std::uint32_t rounds_claimed = 0;
    RoundsRun rounds_run; ///< of the batches that have run, in whatever order
    Wake wake;            ///< the consumer's, while it waits

    [[nodiscard]] std::uint32_t next_take_locked() const {
        return std::min(chunk_rounds, shape.rounds - rounds_taken);
    }
    [[nodiscard]] bool chunk_ready_locked() const {
        const std::uint32_t take = next_take_locked();
        return take > 0 && !ahead.empty() && ahead.front().ready &&
               ahead.front().wins.size() - taken_of_front >= take;
    }
    [[nodiscard]] bool over_locked() const {
        return rounds_taken == shape.rounds || phase == ProducerPhase::failed;
    }
    /// Takes the stored wake if the consumer now has something.
    [[nodiscard]] Wake wake_if_ready_locked() {
        if (wake && (chunk_ready_locked() || over_locked()))
            return std::exchange(wake, Wake{});
        return {};
    }
    /// Claims the next batch if there is room and rounds remain.
    std::optional<Claim> claim_locked() {
        if (phase == ProducerPhase::failed || stop.stop_requested() ||
            rounds_claimed == shape.rounds || ahead.size() >= batches_held)
            return std::nullopt;
        const std::uint32_t rounds = std::min(batch_rounds, shape.rounds - rounds_claimed);
        Batch& batch = ahead.emplace_back();
        if (!spare.empty()) {
            batch.wins = std::move(spare.back());
            spare.pop_back();
        }
        const Claim claim{&batch, next_start, rounds};
        rounds_claimed += rounds;
        if (rounds_claimed < shape.rounds)
            next_start =
                jump_ahead(next_start, std::uint64_t{rounds} * std::uint64_t{shape.total_players});
        return claim;
    }
    /// Claims as many batches as may be in flight; the caller posts them once it lets go of the
    /// lock. Settles the phase when nothing is in flight. The consumer's wake, when the producer
    /// fails for want of memory here.
    [[nodiscard]] Wake spawn_locked(Claims& claims) {
        try {
            while (in_flight < batches_in_flight) {
                auto claim = claim_locked();
                if (!claim)
                    break;
                ++in_flight;
                claims.items.at(claims.count++) = *claim;
            }
        } catch (const std::bad_alloc&) {
            return fail_locked();
        }
        if (phase == ProducerPhase::failed)
            return {};
        if (in_flight > 0)
            phase = ProducerPhase::running;
        else if (stop.stop_requested() || rounds_claimed == shape.rounds)
            phase = ProducerPhase::ended;
        else
            phase = ProducerPhase::parked;
        return {};
    }
    /// Ends the producer for want of memory: the batches in flight stop within a piece, and no
    /// more chunks are given.
    [[nodiscard]] Wake fail_locked() {
        phase = ProducerPhase::failed;
        stop.request_stop();
        return wake_if_ready_locked();
    }
};

namespace {

/// Posts claims.items[first] and those after it, each a job that runs it.
void post_claims(const std::shared_ptr<StreamProducer::State>& state, const Claims& claims,
                 std::size_t first = 0);
Claims run_one_batch(const std::shared_ptr<StreamProducer::State>& state, const Claim& claim);

/// One batch, on the thread `post` gave it: its rounds on the engine pool, through the gate, to
/// the consumer; then the batches that the room allows, the first of them on this same thread
/// when next_on_same_thread holds, and the others posted.
void run_batch(const std::shared_ptr<StreamProducer::State>& state, Claim claim) {
    for (;;) {
        const Claims claims = run_one_batch(state, claim);
        if (!state->next_on_same_thread || claims.count == 0) {
            post_claims(state, claims);
            return;
        }
        claim = claims.items.at(0);
        post_claims(state, claims, 1);
    }
}

/// run_batch's one batch: the batches claimed after it, to be run or posted.
Claims run_one_batch(const std::shared_ptr<StreamProducer::State>& state, const Claim& claim) {
    auto& s = *state;
    bool ran = false;
    bool refused = false;
    try {
        auto& wins = claim.batch->wins;
        wins.resize(claim.rounds); // a spare of a batch's size is not written again
        auto rng = SimRng::from_state(claim.start);
        // The producer's batches are one sequence on the pool, named by the state's address
        // while it lives: the next batch is there to be taken as the current one runs out of
        // pieces.
        const auto range =
            s.engine.run_round_wins(rng, wins, s.shape.total_players, s.shape.p, s.stop.get_token(),
                                    s.client, std::bit_cast<std::uintptr_t>(&s));
        ran = range.has_value();
        if (ran) {
            const std::lock_guard gate_lock{s.gate_mutex};
            RoundsRun so_far;
            {
                const std::lock_guard lock{s.mutex};
                s.rounds_run.range =
                    s.rounds_run.rounds == 0 ? *range : widen(s.rounds_run.range, *range);
                s.rounds_run.rounds += claim.rounds;
                so_far = s.rounds_run;
            }
            refused = !s.gate(so_far);
        }
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    Claims claims;
    StreamProducer::Wake wake;
    {
        const std::lock_guard lock{s.mutex};
        --s.in_flight;
        if (refused) {
            wake = s.fail_locked();
        } else if (ran) {
            claim.batch->ready = true;
            wake = s.wake_if_ready_locked();
        }
        // A stopped batch is only dropped: the consumer is gone.
        if (auto failed = s.spawn_locked(claims))
            wake = std::move(failed);
    }
    if (wake)
        wake();
    return claims;
}

void post_claims(const std::shared_ptr<StreamProducer::State>& state, const Claims& claims,
                 std::size_t first) {
    for (std::size_t i = first; i < claims.count; ++i) {
        try {
            state->post([state, claim = claims.items.at(i)] { run_batch(state, claim); });
        } catch (const std::bad_alloc&) {
            // This batch and the ones after it never run: the stream ends here.
            StreamProducer::Wake wake;
            {
                const std::lock_guard lock{state->mutex};
                state->in_flight -= static_cast<std::uint32_t>(claims.count - i);
                wake = state->fail_locked();
            }
            if (wake)
                wake();
            return;
        }
    }
}

} // namespace

std::optional<StreamProducer> StreamProducer::start(const RunShape& shape, SimRng rng,
                                                    std::uint64_t client, EnginePool& engine,
                                                    Post post, Gate gate, ProducerTuning tuning) {
    auto run = ChunkedRun::start(shape, rng, client);
    if (!run)
        return std::nullopt;
    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>(std::move(*run), shape, rng, client, engine,
                                        std::move(post), std::move(gate), tuning);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    Claims claims;
    {
        const std::lock_guard lock{state->mutex};
        if (state->spawn_locked(claims) || state->phase == ProducerPhase::failed)
            return std::nullopt; // no memory for the first batches
    }
    post_claims(state, claims);
    return StreamProducer{std::move(state)};
}

StreamProducer::StreamProducer(std::shared_ptr<State> state) noexcept : state_{std::move(state)} {}
StreamProducer::StreamProducer(StreamProducer&&) noexcept = default;
StreamProducer& StreamProducer::operator=(StreamProducer&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}
StreamProducer::~StreamProducer() { stop(); }

std::optional<ChunkView> StreamProducer::fold_next() {
    auto& s = *state_;
    std::span<const std::uint32_t> wins;
    {
        const std::lock_guard lock{s.mutex};
        if (!s.chunk_ready_locked())
            return std::nullopt;
        // A batch stays where it is while later ones are claimed behind it; batches hold whole
        // chunks (the run's last one excepted), so a chunk is in one batch.
        wins = std::span{s.ahead.front().wins}.subspan(s.taken_of_front, s.next_take_locked());
    }
    const auto folded = s.run.fold(wins);
    if (!folded) {
        // The histogram could not grow: the stream ends here, as when a batch finds no memory.
        Wake failed;
        {
            const std::lock_guard lock{s.mutex};
            failed = s.fail_locked();
        }
        if (failed)
            failed();
        return std::nullopt;
    }
    const auto& view = *folded;
    Claims claims;
    Wake wake; // none waits while the consumer is here; a failure here sets over() all the same
    {
        const std::lock_guard lock{s.mutex};
        s.taken_of_front += wins.size();
        s.rounds_taken = view.rounds_done;
        if (s.taken_of_front == s.ahead.front().wins.size()) {
            try {
                s.spare.push_back(std::move(s.ahead.front().wins));
            } catch (const std::bad_alloc&) {
                // The buffer is only freed: the next batch makes its own.
            }
            s.ahead.pop_front();
            s.taken_of_front = 0;
            wake = s.spawn_locked(claims);
        }
    }
    if (wake)
        wake();
    post_claims(state_, claims);
    return view;
}

bool StreamProducer::over() const {
    const std::lock_guard lock{state_->mutex};
    return state_->over_locked();
}

void StreamProducer::when_ready(Wake wake) {
    auto& s = *state_;
    {
        const std::lock_guard lock{s.mutex};
        if (!s.chunk_ready_locked() && !s.over_locked()) {
            s.wake = std::move(wake);
            return;
        }
    }
    wake();
}

void StreamProducer::stop() noexcept {
    if (state_)
        state_->stop.request_stop();
}

ProducerPhase StreamProducer::phase() const {
    const std::lock_guard lock{state_->mutex};
    return state_->phase;
}

std::uint64_t StreamProducer::ahead_bytes(const RunShape& shape,
                                          const ProducerTuning& tuning) noexcept {
    return std::uint64_t{held_of(tuning)} * batch_rounds_of(shape, tuning) * sizeof(std::uint32_t);
}

} // namespace quillmere::engine
