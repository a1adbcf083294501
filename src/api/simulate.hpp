#pragma once

#include "engine/engine_pool.hpp"
#include "memory_budget.hpp"
#include "net/message.hpp"
#include "sim_params.hpp"

#include <cstdint>
#include <variant>

namespace quillmere::api {

/// How long a run waits for memory that other runs hold before it is refused.
inline constexpr auto MEMORY_PATIENCE = std::chrono::seconds{2};

/// GET /api/simulate: the whole run on the engine pool, answered as one JSON document, the
/// rejection response, or 503 when its memory cannot be had. Blocks for as long as the
/// simulation takes (run it on the blocking pool); stops early when the request's stop token
/// fires.
[[nodiscard]] net::Response simulate(const net::Request& request, MemoryBudget& budget,
                                     engine::EnginePool& engine);

/// Reads, checks and resolves a request's parameters as both simulation endpoints do: the
/// effective parameters, or the 400 answer to send instead.
[[nodiscard]] std::variant<EffectiveParams, net::Response>
read_effective_params(const net::Request& request);

/// Reserves `bytes` for a run, waiting briefly while other runs hold the memory: the
/// reservation, or the 503 answer to send instead.
[[nodiscard]] std::variant<MemoryBudget::Reservation, net::Response>
reserve_run_memory(MemoryBudget& budget, std::uint64_t bytes);

} // namespace quillmere::api
