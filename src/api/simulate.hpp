#pragma once

#include "engine/engine_pool.hpp"
#include "net/message.hpp"
#include "sim_params.hpp"

#include <variant>

namespace quillmere::api {

/// GET /api/simulate: the whole run on the engine pool, answered as one JSON document, or the
/// rejection response. Blocks for as long as the simulation takes (run it on the blocking pool);
/// stops early when the request's stop token fires.
[[nodiscard]] net::Response simulate(const net::Request& request, engine::EnginePool& pool);

/// Reads, checks and resolves a request's parameters as both simulation endpoints do: the
/// effective parameters, or the 400 answer to send instead.
[[nodiscard]] std::variant<EffectiveParams, net::Response>
read_effective_params(const net::Request& request);

} // namespace quillmere::api
