#include "simulate_stream.hpp"

#include "engine/stopwatch.hpp"
#include "engine/stream_producer.hpp"
#include "run_memory.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

namespace quillmere::api {

namespace {

/// What a stream holds of the memory budget. The producer's gate owns it, so it goes back with
/// the producer's last job, once the histogram and the rounds ahead are freed.
struct StreamMemory {
    StreamMemory(MemoryBudget& memory_budget, MemoryBudget::Reservation run_memory) noexcept
        : budget{memory_budget}, held{std::move(run_memory)} {}

    MemoryBudget& budget;
    MemoryBudget::Reservation held; ///< the histogram and the rounds ahead
    /// Room for the records the body may hold at once, at the size the rounds run so far allow.
    MemoryBudget::Reservation records;
};

/// The text a stream's records hold at once: the piece of it on its way out (the whole text of the
/// few records a write holds, when they are shorter), and the fields around the counts of the one
/// being read. `records` records of `entries` entries, `rounds` rounds in each.
std::uint64_t records_text_bytes(std::uint64_t records, std::uint64_t entries,
                                 std::uint32_t rounds) noexcept {
    return std::min(ANSWER_PIECE_BYTES, records * answer_text_bytes(entries, rounds)) +
           RECORD_FRAME_BYTES;
}

/// The producer's gate: reserves room for the records' text in flight, as large as the rounds run
/// so far can make it. On the producer's thread, one call at a time: it may wait briefly for
/// memory.
bool cover_records(StreamMemory& memory, const engine::RoundsRun& run) {
    const std::uint64_t needed =
        records_text_bytes(net::RECORDS_AT_ONCE, std::uint64_t{run.range.max_wins} + 1, run.rounds);
    if (needed <= memory.records.bytes())
        return true;
    auto more = memory.budget.reserve(needed - memory.records.bytes(), MEMORY_PATIENCE);
    if (!more)
        return false;
    memory.records.absorb(std::move(*more));
    return true;
}

/// The records' text in flight, as large as a stream's counts are expected to make it in its
/// first chunk.
std::uint64_t first_records_bytes(const StreamJob& job) noexcept {
    const auto likely = engine::likely_counts(job.total_players, job.draw_rate);
    const std::uint64_t chunk = std::min(job.chunk_rounds, job.rounds);
    const std::uint64_t records = std::min<std::uint64_t>(
        net::RECORDS_AT_ONCE, (std::uint64_t{job.rounds} + chunk - 1) / chunk);
    return records_text_bytes(records, std::uint64_t{likely.high} + 1,
                              static_cast<std::uint32_t>(chunk));
}

/// The rounds of a stream's run, as the engine takes them.
engine::RunShape shape_of(const StreamJob& job) noexcept {
    return {.total_players = job.total_players,
            .p = job.draw_rate,
            .rounds = job.rounds,
            .chunk_rounds = job.chunk_rounds};
}

/// The body's side: each record made from the next chunk when the body takes it. Its text is
/// written from the run's histogram as the body reads it, which is why the next chunk is taken
/// only once the body has read the record before.
class StreamSource final : public net::RecordSource {
  public:
    StreamSource(engine::StreamProducer producer, const StreamJob& job) noexcept
        : producer_{std::move(producer)}, job_{job} {}
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;
    /// The client has gone: the producer stops within a piece of its batches (the producer's own
    /// destructor), and the run's memory goes with the last of them.
    ~StreamSource() override = default;

    Taken take() override {
        const auto chunk = producer_.fold_next();
        if (!chunk)
            return producer_.over() ? Taken::end : Taken::none_yet;
        const StreamPayload payload{
            .counts = chunk->reported,
            .done = chunk->last,
            .elapsed_ms = clock_.elapsed_ms(),
            .progress = static_cast<double>(chunk->rounds_done) / static_cast<double>(job_.rounds),
            .total_players = job_.total_players,
            .total_rounds = job_.rounds,
            .draw_rate = job_.draw_rate,
            .min_wins = chunk->summary.min_wins,
            .max_wins = chunk->summary.max_wins,
        };
        text_ = net::TextOf<CountsText>{event_text(payload)};
        return Taken::record;
    }

    net::TextSource& text() noexcept override { return text_; }

    void when_ready(net::Task wake) override {
        // The producer's wake is copyable; the body's task is not.
        producer_.when_ready([task = std::make_shared<net::Task>(std::move(wake))] { (*task)(); });
    }

  private:
    engine::StreamProducer producer_;
    const StreamJob job_;
    const engine::Stopwatch clock_; ///< started once the histogram and the generator are made
    net::TextOf<CountsText> text_;  ///< a view of the histogram as the last chunk left it
};

} // namespace

std::unique_ptr<net::RecordSource> start_stream(const StreamJob& job, engine::SimRng rng,
                                                MemoryBudget::Reservation held,
                                                const RunPlace& place,
                                                MemoryBudget::Reservation records) {
    auto memory = std::make_shared<StreamMemory>(place.budget, std::move(held));
    memory->records = std::move(records);
    auto producer = engine::StreamProducer::start(
        shape_of(job), rng, job.connection, place.engine,
        [&pool = place.pool](std::function<void()> batch) { pool.submit(std::move(batch)); },
        [memory](const engine::RoundsRun& run) { return cover_records(*memory, run); });
    if (!producer)
        return nullptr;
    return std::make_unique<StreamSource>(std::move(*producer), job);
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

    // The histogram's window, the rounds ahead, and the first records as large as the run's
    // counts are expected to make them: a stream that cannot have them is refused at once rather
    // than ended at its first record.
    const std::uint64_t run_bytes = engine::ChunkedRun::window_bytes(shape_of(job)) +
                                    engine::StreamProducer::ahead_bytes(shape_of(job));
    const std::uint64_t records_bytes = first_records_bytes(job);
    auto reserved = reserve_run_memory(request, place, run_bytes + records_bytes);
    if (auto* refusal = std::get_if<net::Response>(&reserved))
        return std::move(*refusal);
    auto& whole = std::get<MemoryBudget::Reservation>(reserved);
    auto records = whole.split(records_bytes);

    auto source = start_stream(job, engine::SimRng::from_os_random(), std::move(whole), place,
                               std::move(records));
    if (!source)
        return net::unavailable(OUT_OF_MEMORY_REASON);
    return net::Response{
        .status = 200,
        .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
        .body = net::EventStream{std::move(source)}};
}

} // namespace quillmere::api
