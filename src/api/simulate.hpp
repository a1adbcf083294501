#pragma once

#include "engine/engine_pool.hpp"
#include "memory_budget.hpp"
#include "net/message.hpp"
#include "net/runtime.hpp"
#include "sim_params.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::api {

/// How long a run waits for memory that other runs hold before it is refused.
inline constexpr auto MEMORY_PATIENCE = std::chrono::seconds{2};
/// The 503 reason of a run whose memory the system did not give although the budget did.
inline constexpr std::string_view OUT_OF_MEMORY_REASON = "not enough memory for this run";

/// Runs lately refused because other runs held the memory. A client that asks for the same run
/// again before the retry-after time has passed gets the same refusal at once instead of a second
/// wait in line (a page reads a refused stream's reason by asking again).
class RecentRefusals {
  public:
    using clock = std::chrono::steady_clock;

    /// The reason `target` was refused with, if that was less than net::RETRY_AFTER before `now`.
    [[nodiscard]] std::optional<std::string_view> reason_for(std::string_view target,
                                                             clock::time_point now);
    /// Notes that `target` was refused at `now`; `reason` is a static text.
    void remember(std::string_view target, std::string_view reason, clock::time_point now);

  private:
    struct Entry {
        std::string target;
        std::string_view reason;
        clock::time_point at;
    };
    std::mutex mutex_;
    std::array<Entry, 16> entries_{};
    std::size_t next_ = 0;
};

/// What the simulation endpoints use besides the request: the blocking pool that a stream's
/// worker runs on, the engine, the memory budget and the refusals lately given. Built in main.
struct RunPlace {
    net::BlockingPool& pool;
    engine::EnginePool& engine;
    MemoryBudget& budget;
    RecentRefusals& refusals;
};

/// One-shot runs of at most this many draws take a few tens of microseconds: they run on the
/// thread that got the request, where a hand-off to the blocking pool and back would cost more.
inline constexpr std::uint64_t SMALL_RUN_DRAWS = std::uint64_t{1} << 18;

/// Whether GET /api/simulate with this request's parameters is answered at once: a run of at
/// most SMALL_RUN_DRAWS draws, or a rejection of its parameters. Such a request waits for no
/// memory either: when the budget cannot take its small histogram now, it is refused at once.
[[nodiscard]] bool small_one_shot(const net::Request& request) noexcept;

/// GET /api/simulate: the whole run on the engine pool, answered as one JSON document, the
/// rejection response, or 503 when its memory cannot be had. Blocks for as long as the
/// simulation takes (run it on the blocking pool); stops early when the request's stop token
/// fires.
[[nodiscard]] net::Response simulate(const net::Request& request, const RunPlace& place);

/// Reads, checks and resolves a request's parameters as both simulation endpoints do: the
/// effective parameters, or the 400 answer to send instead.
[[nodiscard]] std::variant<EffectiveParams, net::Response>
read_effective_params(const net::Request& request);

/// Reserves `bytes` for the run of `request`, waiting briefly while other runs hold the memory:
/// the reservation, or the 503 answer to send instead.
[[nodiscard]] std::variant<MemoryBudget::Reservation, net::Response>
reserve_run_memory(const net::Request& request, const RunPlace& place, std::uint64_t bytes,
                   std::chrono::milliseconds patience = MEMORY_PATIENCE);

} // namespace quillmere::api
