#include "simulate.hpp"

#include "json.hpp"
#include "one_shot.hpp"
#include "sim_params.hpp"

namespace quillmere::api {

namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
constexpr std::string_view APPLICATION_JSON = "application/json";

} // namespace

net::Response rejection_response(std::string body) {
    return net::Response{
        .status = 400, .headers = {{"content-type", TEXT_PLAIN}}, .body = std::move(body)};
}

net::Response simulate(const net::Request& request) {
    const auto params = parse_sim_params(request.query());
    if (!params)
        return rejection_response(rejection_text(params.error()));
    const auto effective = resolve_params(*params);
    if (auto too_large = size_limit_text(effective))
        return rejection_response(std::move(*too_large));

    auto result = run_one_shot(effective, request.stop);
    if (!result) {
        if (result.error() == RunFailure::out_of_memory)
            return net::Response{.status = 503,
                                 .headers = {{"content-type", TEXT_PLAIN}},
                                 .body = std::string_view{"not enough memory for this run"}};
        // The client has gone; nobody reads this.
        return net::Response{.status = 503, .headers = {}, .body = std::string_view{}};
    }
    return net::Response{
        .status = 200, .headers = {{"content-type", APPLICATION_JSON}}, .body = to_json(*result)};
}

} // namespace quillmere::api
