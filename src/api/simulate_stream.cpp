#include "simulate_stream.hpp"

#include "engine/rounds.hpp"
#include "run_memory.hpp"
#include "simulate.hpp"

#include <algorithm>
#include <new>
#include <optional>

namespace quillmere::api {

namespace {

/// A record in the channel; it becomes event text on the thread that writes the response. It
/// holds the memory reserved for it, if it needed a reservation of its own.
class PayloadRecord final : public net::Record {
  public:
    PayloadRecord(StreamPayload payload, MemoryBudget::Reservation held) noexcept
        : payload_{std::move(payload)}, held_{std::move(held)} {}
    void append_text(std::string& out) const override { append_event(out, payload_); }

  private:
    StreamPayload payload_;
    MemoryBudget::Reservation held_;
};

/// Whether the stream's chunks are too small to gain from the engine pool one by one: it then
/// runs many of them at a time, as each round's win count (see run_ahead).
bool runs_ahead(const StreamJob& job, const RunPlace& place) noexcept {
    return std::uint64_t{job.total_players} * job.chunk_rounds <= place.engine.inline_draws();
}

/// Rounds run ahead and not yet added to the histogram.
std::size_t ahead_left(const StreamWorker& worker) noexcept {
    return worker.ahead.size() - worker.ahead_at;
}

/// Rounds run ahead at a time: whole chunks of up to STREAM_AHEAD_DRAWS draws in all.
std::uint64_t ahead_batch(const StreamJob& job) noexcept {
    const std::uint64_t chunk_draws = std::uint64_t{job.total_players} * job.chunk_rounds;
    return job.chunk_rounds * std::clamp<std::uint64_t>(STREAM_AHEAD_DRAWS / chunk_draws, 1,
                                                        STREAM_AHEAD_ROUNDS / job.chunk_rounds);
}

/// Runs up to ahead_batch() more rounds ahead, whole chunks but for the run's last, and keeps
/// their win counts after those not yet added. False when the client has gone.
bool run_ahead(StreamWorker& worker, const RunPlace& place, const std::stop_token& stop) {
    const auto& job = worker.job;
    const std::uint64_t not_run = worker.remaining - ahead_left(worker);
    const auto rounds = static_cast<std::size_t>(std::min(not_run, ahead_batch(job)));
    worker.ahead.erase(worker.ahead.begin(),
                       worker.ahead.begin() + static_cast<std::ptrdiff_t>(worker.ahead_at));
    worker.ahead_at = 0;
    const std::size_t kept = worker.ahead.size();
    worker.ahead.resize(kept + rounds);
    return place.engine.run_round_wins(*worker.rng, std::span{worker.ahead}.subspan(kept),
                                       job.total_players, job.draw_rate, stop, job.connection);
}

/// Runs the next `rounds` rounds of the stream into its histogram and summary: on the engine
/// pool, or from the rounds run ahead, which are the same rounds in the same order. False when
/// the client has gone.
bool run_chunk(StreamWorker& worker, const RunPlace& place, std::uint32_t rounds,
               const std::stop_token& stop) {
    const auto& job = worker.job;
    std::optional<engine::WinSummary> added;
    if (!runs_ahead(job, place)) {
        added = place.engine.run_rounds(*worker.rng, worker.counts->entries(), job.total_players,
                                        job.draw_rate, rounds, stop, job.connection);
        if (!added)
            return false;
    } else {
        if (ahead_left(worker) < rounds && !run_ahead(worker, place, stop))
            return false;
        auto counts = worker.counts->entries();
        for (const std::uint32_t k :
             std::span{worker.ahead}.subspan(worker.ahead_at, std::size_t{rounds})) {
            ++counts[k];
            added = added ? engine::widen(*added, {k, k}) : engine::WinSummary{k, k};
        }
        worker.ahead_at += rounds;
    }
    // The summary of the whole histogram: the widest range of the chunks' rounds.
    worker.summary = worker.summary ? engine::widen(*worker.summary, *added) : *added;
    return true;
}

/// Parks the worker until fewer than `limit` records are queued, then runs it again on the pool.
void park(StreamWorker worker, const RunPlace& place, std::size_t limit) {
    auto slot = worker.job.sender.resume_slot();
    slot.resume_below(limit, [worker = std::move(worker), place]() mutable {
        place.pool.submit([worker = std::move(worker), place]() mutable {
            stream_worker(std::move(worker), place);
        });
    });
}

} // namespace

void append_event(std::string& out, const StreamPayload& payload) {
    out.append("data: ");
    append_json(out, payload);
    out.append("\n\n");
}

std::string payload_to_event(const StreamPayload& payload) {
    std::string event;
    try {
        append_event(event, payload);
    } catch (const std::bad_alloc&) {
        event = "data: {}\n\n";
    }
    return event;
}

void stream_worker(StreamWorker worker, const RunPlace& place) {
    auto& job = worker.job;
    const auto stop = job.sender.receiver_gone();
    try {
        if (!worker.counts) { // the first run: the histogram, the generator, then the clock
            worker.counts = engine::Histogram::zeroed(std::size_t{job.total_players} + 1);
            if (!worker.counts)
                return; // the stream ends without its last record, read as a failed run
            if (!worker.rng)
                worker.rng = engine::SimRng::from_os_random();
            worker.clock.emplace();
        }
        while (worker.remaining > 0 || worker.record_due) {
            // A full channel parks the worker until half of it has been taken out, so that it
            // and the body do not wake each other for every record.
            if (job.sender.queued() >= STREAM_CHANNEL_CAPACITY)
                return park(std::move(worker), place, STREAM_CHANNEL_CAPACITY / 2 + 1);
            if (!worker.record_due) {
                const std::uint32_t batch = std::min(job.chunk_rounds, worker.remaining);
                if (!run_chunk(worker, place, batch, stop))
                    return; // the client has gone
                worker.remaining -= batch;
                worker.record_due = true;
            }
            // The record reserves what it will hold. While other runs hold that memory, it waits
            // for the records already queued to be taken out, which frees theirs; with none
            // queued it waits briefly, and the stream ends without its last record (read as a
            // failed run) if the memory does not come.
            const auto& summary = *worker.summary;
            const auto bytes =
                record_bytes(std::uint64_t{summary.max_wins} + 1, job.rounds - worker.remaining);
            MemoryBudget::Reservation held;
            if (auto now = place.budget.try_reserve(bytes)) {
                held = std::move(*now);
            } else if (job.sender.queued() > 0) {
                return park(std::move(worker), place, 1);
            } else if (auto waited = place.budget.reserve(bytes, MEMORY_PATIENCE)) {
                held = std::move(*waited);
            } else {
                return;
            }
            worker.record_due = false;
            const auto reported =
                engine::reported_counts(worker.counts->entries(), summary.max_wins);
            StreamPayload payload{
                .counts = {reported.begin(), reported.end()},
                .done = worker.remaining == 0,
                .elapsed_ms = worker.clock->elapsed_ms(),
                .progress = static_cast<double>(job.rounds - worker.remaining) /
                            static_cast<double>(job.rounds),
                .total_players = job.total_players,
                .total_rounds = job.rounds,
                .draw_rate = job.draw_rate,
                .min_wins = summary.min_wins,
                .max_wins = summary.max_wins,
            };
            if (job.sender.try_send(std::make_unique<PayloadRecord>(
                    std::move(payload), std::move(held))) != net::RecordSender::Sent::yes)
                return; // the client has gone
        }
    } catch (const std::bad_alloc&) {
        // The stream ends without its last record, which the client reads as a failed run.
    }
}

net::Response simulate_stream(const net::Request& request, const RunPlace& place) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& effective = std::get<EffectiveParams>(read);

    auto reserved = reserve_run_memory(
        request, place, stream_base_bytes(effective.total_players, effective.rounds));
    if (auto* refusal = std::get_if<net::Response>(&reserved))
        return std::move(*refusal);

    auto [sender, receiver] = net::make_channel(STREAM_CHANNEL_CAPACITY);
    StreamWorker worker{
        .job = {.sender = std::move(sender),
                .draw_rate = effective.draw_rate,
                .total_players = effective.total_players,
                .rounds = effective.rounds,
                .chunk_rounds = chunk_rounds_for(effective.total_players),
                .connection = request.connection},
        .reserved = std::move(std::get<MemoryBudget::Reservation>(reserved)),
        .remaining = effective.rounds,
    };
    place.pool.submit(
        [worker = std::move(worker), place]() mutable { stream_worker(std::move(worker), place); });
    return net::Response{
        .status = 200,
        .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
        .body = net::EventStream{std::move(receiver)}};
}

} // namespace quillmere::api
