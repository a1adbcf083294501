#include "simulate_stream.hpp"

#include "engine/chunked_run.hpp"
#include "engine/stopwatch.hpp"
#include "run_memory.hpp"

#include <mutex>
#include <new>

namespace quillmere::api {

namespace {

/// What a stream's producer and its source share.
struct StreamState {
    StreamState(engine::ChunkedRun chunked, const StreamJob& stream_job,
                MemoryBudget::Reservation run_memory, const RunPlace& run_place)
        : run{std::move(chunked)}, job{stream_job}, place{run_place}, held{std::move(run_memory)} {}

    engine::ChunkedRun run;
    const StreamJob job;
    const RunPlace place;
    const engine::Stopwatch clock;  ///< started once the histogram and the generator are made
    MemoryBudget::Reservation held; ///< the histogram and the rounds ahead
    /// Room for the records the body may hold at once, at the size the rounds run so far allow.
    MemoryBudget::Reservation records;
    std::stop_source stop; ///< requested when the source is dropped

    std::mutex mutex;
    net::Task wake;         ///< the body's, while it waits for a record
    bool producing = false; ///< the producer is at work or queued; else it is parked or done
    bool failed = false;    ///< no memory for the records: the stream ends without its last
};

/// Reserves room for RECORDS_AT_ONCE records as large as the rounds run so far can make them.
/// The producer's, on the blocking pool: it may wait briefly for memory.
bool cover_records(StreamState& state) {
    const auto range = state.run.range_ahead();
    const std::uint64_t needed =
        net::RECORDS_AT_ONCE *
        answer_text_bytes(std::uint64_t{range.max_wins} + 1, state.run.rounds_run());
    if (needed <= state.records.bytes())
        return true;
    auto more = state.place.budget.reserve(needed - state.records.bytes(), MEMORY_PATIENCE);
    if (!more)
        return false;
    state.records.absorb(std::move(*more));
    return true;
}

void produce(const std::shared_ptr<StreamState>& state);

/// The rounds of a stream's run, as the engine takes them.
engine::RunShape shape_of(const StreamJob& job) noexcept {
    return {.total_players = job.total_players,
            .p = job.draw_rate,
            .rounds = job.rounds,
            .chunk_rounds = job.chunk_rounds};
}

/// Queues the producer on the blocking pool.
void resume(const std::shared_ptr<StreamState>& state) {
    state->place.pool.submit([state] { produce(state); });
}

/// Runs batches of rounds ahead while they have room, then parks (the source resumes it when the
/// body has taken some). Each batch is announced to a waiting body.
void produce(const std::shared_ptr<StreamState>& state) {
    const auto stop = state->stop.get_token();
    for (;;) {
        {
            const std::lock_guard lock{state->mutex};
            if (stop.stop_requested() || !state->run.wants_ahead()) {
                state->producing = false; // parked; or done, when every round has run
                return;
            }
        }
        bool ran = false;
        try {
            ran = state->run.run_ahead(state->place.engine, stop) && cover_records(*state);
        } catch (const std::bad_alloc&) {
        }
        net::Task wake;
        {
            const std::lock_guard lock{state->mutex};
            if (!ran && !stop.stop_requested())
                state->failed = true;
            wake = std::move(state->wake);
            if (!ran)
                state->producing = false;
        }
        wake();
        if (!ran)
            return;
    }
}

/// The body's side: each record made from the next chunk when the body takes it.
class StreamSource final : public net::RecordSource {
  public:
    explicit StreamSource(std::shared_ptr<StreamState> state) noexcept : state_{std::move(state)} {}
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;
    /// The client has gone: the producer stops within a piece of its batch, and the run's memory
    /// goes with the last of them.
    ~StreamSource() override { state_->stop.request_stop(); }

    Taken take(std::string& out) override {
        auto& state = *state_;
        const auto chunk = state.run.fold_next();
        if (!chunk) {
            const std::lock_guard lock{state.mutex};
            return state.failed || state.run.finished() ? Taken::end : Taken::none_yet;
        }
        const auto& job = state.job;
        const StreamPayload payload{
            .counts = chunk->reported,
            .done = chunk->last,
            .elapsed_ms = state.clock.elapsed_ms(),
            .progress = static_cast<double>(chunk->rounds_done) / static_cast<double>(job.rounds),
            .total_players = job.total_players,
            .total_rounds = job.rounds,
            .draw_rate = job.draw_rate,
            .min_wins = chunk->summary.min_wins,
            .max_wins = chunk->summary.max_wins,
        };
        payload_to_event(payload, out);
        bool wanted = false;
        {
            const std::lock_guard lock{state.mutex};
            if (!state.producing && !state.failed && state.run.wants_ahead()) {
                state.producing = true;
                wanted = true;
            }
        }
        if (wanted)
            resume(state_);
        return Taken::record;
    }

    void when_ready(net::Task wake) override {
        auto& state = *state_;
        {
            const std::lock_guard lock{state.mutex};
            if (!state.failed && !state.run.chunk_ready()) {
                state.wake = std::move(wake);
                return;
            }
        }
        wake();
    }

  private:
    std::shared_ptr<StreamState> state_;
};

} // namespace

void payload_to_event(const StreamPayload& payload, std::string& out) {
    const std::size_t start = out.size();
    try {
        out.append("data: ");
        append_json(out, payload);
    } catch (const std::bad_alloc&) {
        out.resize(start);
        out.append("data: {}");
    }
    out.append("\n\n");
}

std::unique_ptr<net::RecordSource> start_stream(const StreamJob& job, engine::SimRng rng,
                                                MemoryBudget::Reservation held,
                                                const RunPlace& place) {
    auto run = engine::ChunkedRun::start(shape_of(job), rng, job.connection);
    if (!run)
        return nullptr;
    auto state = std::make_shared<StreamState>(std::move(*run), job, std::move(held), place);
    state->producing = true;
    resume(state);
    return std::make_unique<StreamSource>(std::move(state));
}

net::Response simulate_stream(const net::Request& request, const RunPlace& place) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& effective = std::get<EffectiveParams>(read);
    const StreamJob job{.draw_rate = effective.draw_rate,
                        .total_players = effective.total_players,
                        .rounds = effective.rounds,
                        .chunk_rounds = chunk_rounds_for(effective.total_players),
                        .connection = request.connection};

    auto reserved = reserve_run_memory(request, place,
                                       histogram_bytes(job.total_players) +
                                           engine::ChunkedRun::ahead_bytes(shape_of(job)));
    if (auto* refusal = std::get_if<net::Response>(&reserved))
        return std::move(*refusal);

    auto source = start_stream(job, engine::SimRng::from_os_random(),
                               std::move(std::get<MemoryBudget::Reservation>(reserved)), place);
    if (!source)
        return net::unavailable(OUT_OF_MEMORY_REASON);
    return net::Response{
        .status = 200,
        .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
        .body = net::EventStream{std::move(source)}};
}

} // namespace quillmere::api
