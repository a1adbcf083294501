#include "simulate.hpp"

#include "engine/chunked_run.hpp"
#include "json.hpp"
#include "one_shot.hpp"
#include "run_memory.hpp"
#include "sim_params.hpp"

#include <algorithm>
#include <new>

namespace quillmere::api {

namespace {

constexpr std::string_view APPLICATION_JSON = "application/json";

constexpr std::string_view NEVER_FITS = "this run needs more memory than the server gives its runs";
constexpr std::string_view BUSY = "other runs hold the memory this run needs; try again shortly";

/// Keeps a run's memory reserved until its answer has been sent.
struct HeldMemory final : net::Attachment {
    explicit HeldMemory(MemoryBudget::Reservation held) noexcept : reservation{std::move(held)} {}
    MemoryBudget::Reservation reservation;
};

/// What a one-shot run holds until its answer is sent: its histogram's window, and the piece of
/// its text on its way out (the whole text, when that is shorter).
std::uint64_t one_shot_bytes(const EffectiveParams& params) noexcept {
    const engine::RunShape shape{.total_players = params.total_players,
                                 .p = params.draw_rate,
                                 .rounds = params.rounds,
                                 .chunk_rounds = params.rounds};
    const auto likely = engine::likely_counts(params.total_players, params.draw_rate);
    return engine::ChunkedRun::window_bytes(shape) +
           std::min(ANSWER_PIECE_BYTES,
                    answer_text_bytes(std::uint64_t{likely.high} + 1, params.rounds));
}

} // namespace

std::optional<std::string_view> RecentRefusals::reason_for(std::string_view target,
                                                           clock::time_point now) {
    const std::lock_guard lock{mutex_};
    for (const auto& entry : entries_) {
        if (!entry.reason.empty() && entry.target == target && now - entry.at < net::RETRY_AFTER)
            return entry.reason;
    }
    return std::nullopt;
}

void RecentRefusals::remember(std::string_view target, std::string_view reason,
                              clock::time_point now) {
    const std::lock_guard lock{mutex_};
    auto& entry = entries_[next_++ % entries_.size()];
    entry.target.assign(target);
    entry.reason = reason;
    entry.at = now;
}

std::variant<EffectiveParams, net::Response> read_effective_params(const net::Request& request) {
    const auto rejection = [](std::string body) {
        return net::Response{
            .status = 400, .headers = {{"content-type", net::TEXT_PLAIN}}, .body = std::move(body)};
    };
    const auto params = parse_sim_params(request.query());
    if (!params)
        return rejection(rejection_text(params.error()));
    const auto effective = resolve_params(*params);
    if (auto too_large = size_limit_text(effective))
        return rejection(std::move(*too_large));
    return effective;
}

std::variant<MemoryBudget::Reservation, net::Response>
reserve_run_memory(const net::Request& request, const RunPlace& place, std::uint64_t bytes,
                   std::chrono::milliseconds patience) {
    if (const auto reason =
            place.refusals.reason_for(request.target.text(), RecentRefusals::clock::now()))
        return net::unavailable(*reason);
    auto reservation = place.budget.reserve(bytes, patience);
    if (reservation)
        return std::move(*reservation);
    const auto reason =
        reservation.error() == MemoryBudget::Refusal::never_fits ? NEVER_FITS : BUSY;
    place.refusals.remember(request.target.text(), reason, RecentRefusals::clock::now());
    return net::unavailable(reason);
}

bool small_one_shot(const net::Request& request) noexcept {
    try {
        const auto params = parse_sim_params(request.query());
        if (!params)
            return true;
        const auto effective = resolve_params(*params);
        return std::uint64_t{effective.total_players} * effective.rounds <= SMALL_RUN_DRAWS;
    } catch (const std::bad_alloc&) {
        return false; // the blocking pool's job answers it, or says why it cannot
    }
}

net::Response simulate(const net::Request& request, const RunPlace& place) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& params = std::get<EffectiveParams>(read);
    // A small run is on the thread that serves connections, which must not wait for memory.
    const auto patience = std::uint64_t{params.total_players} * params.rounds <= SMALL_RUN_DRAWS
                              ? std::chrono::milliseconds{0}
                              : std::chrono::milliseconds{MEMORY_PATIENCE};

    // The histogram's window for the run; its answer's text is made from it as it is sent.
    auto memory = reserve_run_memory(request, place, one_shot_bytes(params), patience);
    if (auto* refusal = std::get_if<net::Response>(&memory))
        return std::move(*refusal);

    auto result = run_one_shot(place.engine, params, request.stop, request.connection);
    if (!result) {
        if (result.error() == RunFailure::out_of_memory)
            return net::unavailable(OUT_OF_MEMORY_REASON);
        // The client has gone; nobody reads this.
        return net::Response{.status = 503};
    }
    try {
        return net::Response{.status = 200,
                             .headers = {{"content-type", APPLICATION_JSON}},
                             .body = net::PulledText{std::make_unique<net::TextOf<SimResultText>>(
                                 SimResultText{std::move(*result)})},
                             .attachment = std::make_unique<HeldMemory>(
                                 std::move(std::get<MemoryBudget::Reservation>(memory)))};
    } catch (const std::bad_alloc&) {
        return net::unavailable(OUT_OF_MEMORY_REASON);
    }
}

} // namespace quillmere::api
