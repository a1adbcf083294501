#include "simulate.hpp"

#include "json.hpp"
#include "one_shot.hpp"
#include "sim_params.hpp"

#include <new>

namespace quillmere::api {

namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
constexpr std::string_view APPLICATION_JSON = "application/json";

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

net::Response simulate(const net::Request& request, engine::EnginePool& pool) {
    auto read = read_effective_params(request);
    if (auto* rejection = std::get_if<net::Response>(&read))
        return std::move(*rejection);

    const auto out_of_memory = [] {
        return net::Response{.status = 503,
                             .headers = {{"content-type", TEXT_PLAIN}},
                             .body = std::string_view{"not enough memory for this run"}};
    };
    const auto result = run_one_shot(pool, std::get<EffectiveParams>(read), request.stop);
    if (!result) {
        if (result.error() == RunFailure::out_of_memory)
            return out_of_memory();
        // The client has gone; nobody reads this.
        return net::Response{.status = 503, .headers = {}, .body = std::string_view{}};
    }
    // The histogram is freed when this returns, before the answer is sent.
    try {
        return net::Response{.status = 200,
                             .headers = {{"content-type", APPLICATION_JSON}},
                             .body = to_json(*result)};
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

} // namespace quillmere::api
