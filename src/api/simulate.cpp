#include "simulate.hpp"

#include "json.hpp"
#include "one_shot.hpp"
#include "run_memory.hpp"
#include "sim_params.hpp"

#include <new>

namespace quillmere::api {

namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
constexpr std::string_view APPLICATION_JSON = "application/json";
constexpr std::string_view RETRY_AFTER_SECONDS = "2";

/// Keeps a run's memory reserved until its answer has been sent.
struct HeldMemory final : net::Attachment {
    explicit HeldMemory(MemoryBudget::Reservation held) noexcept : reservation{std::move(held)} {}
    MemoryBudget::Reservation reservation;
};

net::Response unavailable(std::string_view reason) {
    return net::Response{
        .status = 503,
        .headers = {{"content-type", TEXT_PLAIN}, {"retry-after", RETRY_AFTER_SECONDS}},
        .body = reason};
}

} // namespace

std::variant<EffectiveParams, net::Response> read_effective_params(const net::Request& request) {
    const auto rejection = [](std::string body) {
        return net::Response{
            .status = 400, .headers = {{"content-type", TEXT_PLAIN}}, .body = std::move(body)};
    };
    const auto params = parse_sim_params(request.query());
    if (!params)
        return rejection(rejection_text(params.error()));
    const auto effective = resolve_params(*params);
    if (auto too_large = size_limit_text(effective))
        return rejection(std::move(*too_large));
    return effective;
}

std::variant<MemoryBudget::Reservation, net::Response> reserve_run_memory(MemoryBudget& budget,
                                                                          std::uint64_t bytes) {
    auto refusal = MemoryBudget::Refusal::busy;
    if (auto reservation = budget.reserve(bytes, MEMORY_PATIENCE, refusal))
        return std::move(*reservation);
    if (refusal == MemoryBudget::Refusal::never_fits)
        return unavailable("this run needs more memory than the server gives its runs");
    return unavailable("other runs hold the memory this run needs; try again shortly");
}

net::Response simulate(const net::Request& request, MemoryBudget& budget,
                       engine::EnginePool& engine) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);
    const auto& params = std::get<EffectiveParams>(read);

    auto reserved = reserve_run_memory(budget, one_shot_bytes(params.total_players, params.rounds));
    if (auto* refusal = std::get_if<net::Response>(&reserved))
        return std::move(*refusal);

    const auto result = run_one_shot(engine, params, request.stop);
    if (!result) {
        if (result.error() == RunFailure::out_of_memory)
            return unavailable("not enough memory for this run");
        // The client has gone; nobody reads this.
        return net::Response{.status = 503};
    }
    // The histogram is freed when this returns; the answer keeps the reservation until it is sent.
    try {
        return net::Response{.status = 200,
                             .headers = {{"content-type", APPLICATION_JSON}},
                             .body = to_json(*result),
                             .attachment = std::make_unique<HeldMemory>(
                                 std::move(std::get<MemoryBudget::Reservation>(reserved)))};
    } catch (const std::bad_alloc&) {
        return unavailable("not enough memory for this run");
    }
}

} // namespace quillmere::api
