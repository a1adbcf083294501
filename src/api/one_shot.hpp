#pragma once

#include "json.hpp"
#include "sim_params.hpp"

#include <boost/system/result.hpp>

#include <stop_token>

namespace quillmere::api {

enum class RunFailure {
    stopped,       ///< the stop token fired between two slices
    out_of_memory, ///< the histogram could not be allocated
};

/// A whole one-shot run: clock, histogram, generator, all rounds, summary, shortened histogram.
/// The rounds run in slices of about a million draws; `stop` is checked between slices, which
/// leaves the result unchanged since split calls continue the same sequence.
[[nodiscard]] boost::system::result<SimResult, RunFailure>
run_one_shot(const EffectiveParams& params, const std::stop_token& stop);

} // namespace quillmere::api
