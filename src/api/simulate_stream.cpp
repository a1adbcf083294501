#include "simulate_stream.hpp"

#include "engine/histogram.hpp"
#include "engine/rounds.hpp"
#include "engine/stopwatch.hpp"
#include "simulate.hpp"

#include <algorithm>
#include <new>
#include <optional>

namespace quillmere::api {

namespace {

/// A record in the channel; it becomes event text on the thread that writes the response.
class PayloadRecord final : public net::Record {
  public:
    explicit PayloadRecord(StreamPayload payload) noexcept : payload_{std::move(payload)} {}
    [[nodiscard]] std::string to_text() const override { return payload_to_event(payload_); }

  private:
    StreamPayload payload_;
};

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

void stream_worker(StreamJob job, engine::EnginePool& pool) {
    try {
        auto counts = engine::Histogram::zeroed(std::size_t{job.total_players} + 1);
        if (!counts)
            return; // the stream ends without its last record, read as a failed run
        auto rng = engine::SimRng::from_os_random();
        const engine::Stopwatch clock;

        std::optional<engine::WinSummary> summary;
        std::uint32_t remaining = job.rounds;
        while (remaining > 0) {
            const std::uint32_t batch = std::min(job.chunk_rounds, remaining);
            const auto added = pool.run_rounds(rng, counts->entries(), job.total_players,
                                               job.draw_rate, batch, job.stop);
            if (!added)
                return; // the client has gone
            remaining -= batch;
            // The summary of the whole histogram: the widest range of the chunks' rounds.
            summary = summary ? engine::widen(*summary, *added) : *added;
            const auto reported = engine::reported_counts(counts->entries(), summary->max_wins);
            StreamPayload payload{
                .counts = {reported.begin(), reported.end()},
                .done = remaining == 0,
                .elapsed_ms = clock.elapsed_ms(),
                .progress =
                    static_cast<double>(job.rounds - remaining) / static_cast<double>(job.rounds),
                .total_players = job.total_players,
                .total_rounds = job.rounds,
                .draw_rate = job.draw_rate,
                .min_wins = summary->min_wins,
                .max_wins = summary->max_wins,
            };
            if (!job.sender.send(std::make_unique<PayloadRecord>(std::move(payload))))
                return; // the client has gone
        }
    } catch (const std::bad_alloc&) {
        // The stream ends without its last record, which the client reads as a failed run.
    }
}

net::Response simulate_stream(const net::Request& request, net::Runtime& runtime,
                              engine::EnginePool& pool) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& effective = std::get<EffectiveParams>(read);

    auto [sender, receiver] = runtime.make_channel(STREAM_CHANNEL_CAPACITY);
    StreamJob job{
        .sender = std::move(sender),
        .draw_rate = effective.draw_rate,
        .total_players = effective.total_players,
        .rounds = effective.rounds,
        .chunk_rounds = chunk_rounds_for(effective.total_players),
        .stop = request.stop,
    };
    runtime.blocking_pool().submit(
        [job = std::move(job), &pool]() mutable { stream_worker(std::move(job), pool); });
    return net::Response{
        .status = 200,
        .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
        .body = net::EventStream{std::move(receiver)}};
}

} // namespace quillmere::api
