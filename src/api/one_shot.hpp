#pragma once

#include "engine/engine_pool.hpp"
#include "json.hpp"
#include "sim_params.hpp"

#include <boost/system/result.hpp>

#include <stop_token>

namespace quillmere::api {

enum class RunFailure {
    stopped,       ///< the stop token fired before the run was done
    out_of_memory, ///< the histogram could not be allocated, or could not grow
};

/// A whole one-shot run: clock, histogram, generator, all rounds on the engine pool, summary. The
/// run stops early when `stop` fires; otherwise the result is that of one run_rounds_inline call
/// for all the rounds. `connection`: whose run it is, for the engine's share.
[[nodiscard]] boost::system::result<SimResult, RunFailure>
run_one_shot(engine::EnginePool& pool, const EffectiveParams& params, const std::stop_token& stop,
             std::uint64_t connection = 0);

/// The same run on `rng` instead of a generator seeded from the OS: tests fix the seed with it.
[[nodiscard]] boost::system::result<SimResult, RunFailure>
run_one_shot(engine::EnginePool& pool, const EffectiveParams& params, const std::stop_token& stop,
             std::uint64_t connection, engine::SimRng rng);

} // namespace quillmere::api
