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
    void append_text(std::string& out) const override {
        out.append("data: ");
        append_json(out, payload_);
        out.append("\n\n");
    }

  private:
    StreamPayload payload_;
    MemoryBudget::Reservation held_;
};

/// Parks the worker until fewer than `limit` records are queued, then runs it again on the pool.
void park(StreamWorker worker, StreamPlace place, std::size_t limit) {
    auto slot = worker.job.sender.resume_slot();
    slot.resume_below(limit, [worker = std::move(worker), place]() mutable {
        place.pool.submit([worker = std::move(worker), place]() mutable {
            stream_worker(std::move(worker), place);
        });
    });
}

} // namespace

std::string payload_to_event(const StreamPayload& payload) {
    std::string json;
    try {
        json = to_json(payload);
    } catch (const std::bad_alloc&) {
        json = "{}";
    }
    std::string event{"data: "};
    event.append(json).append("\n\n");
    return event;
}

void stream_worker(StreamWorker worker, StreamPlace place) {
    auto& job = worker.job;
    const auto stop = job.sender.receiver_gone();
    try {
        if (!worker.rng) {
            worker.counts = engine::Histogram::zeroed(std::size_t{job.total_players} + 1);
            if (!worker.counts)
                return; // the stream ends without its last record, read as a failed run
            worker.rng = engine::SimRng::from_os_random();
            worker.clock.emplace();
        }
        while (worker.remaining > 0) {
            const std::size_t queued = job.sender.queued();
            if (queued >= STREAM_CHANNEL_CAPACITY)
                return park(std::move(worker), place, STREAM_CHANNEL_CAPACITY);
            // The stream's own reservation covers a record made when the queue is empty; any
            // other needs memory of its own, or waits until the queue is empty.
            MemoryBudget::Reservation held;
            if (queued > 0) {
                auto extra = place.budget.try_reserve(
                    record_bytes(std::uint64_t{job.total_players} + 1, job.rounds));
                if (!extra)
                    return park(std::move(worker), place, 1);
                held = std::move(*extra);
            }
            const std::uint32_t batch = std::min(job.chunk_rounds, worker.remaining);
            const auto added =
                place.engine.run_rounds(*worker.rng, worker.counts->entries(), job.total_players,
                                        job.draw_rate, batch, stop);
            if (!added)
                return; // the client has gone
            worker.remaining -= batch;
            // The summary of the whole histogram: the widest range of the chunks' rounds.
            worker.summary = worker.summary ? engine::widen(*worker.summary, *added) : *added;
            const auto& summary = *worker.summary;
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
            // The last record keeps the stream's own reservation, which covers the records that
            // had none of their own, until the client has taken it.
            if (payload.done)
                held.absorb(std::move(worker.reserved));
            if (job.sender.try_send(std::make_unique<PayloadRecord>(
                    std::move(payload), std::move(held))) != net::RecordSender::Sent::yes)
                return; // the client has gone
        }
    } catch (const std::bad_alloc&) {
        // The stream ends without its last record, which the client reads as a failed run.
    }
}

net::Response simulate_stream(const net::Request& request, StreamPlace place) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& effective = std::get<EffectiveParams>(read);

    auto reserved = reserve_run_memory(
        place.budget, stream_base_bytes(effective.total_players, effective.rounds));
    if (auto* refusal = std::get_if<net::Response>(&reserved))
        return std::move(*refusal);

    auto [sender, receiver] = net::make_channel(STREAM_CHANNEL_CAPACITY);
    StreamWorker worker{
        .job = {.sender = std::move(sender),
                .draw_rate = effective.draw_rate,
                .total_players = effective.total_players,
                .rounds = effective.rounds,
                .chunk_rounds = chunk_rounds_for(effective.total_players)},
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
