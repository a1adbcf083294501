#pragma once

// What the engine's tests share: the reference outcome of a run, seeds, and one test per kernel.

#include "engine/rounds.hpp"
#include "engine/rounds_kernel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmere::engine::testing_support {

inline std::string kernel_name(RoundsKernel kernel) {
    switch (kernel) {
    case RoundsKernel::scalar:
        return "scalar";
    case RoundsKernel::avx2:
        return "avx2";
    case RoundsKernel::avx512:
        return "avx512";
    case RoundsKernel::neon:
        return "neon";
    }
    return "?";
}

/// A fixture for one test per kernel; a kernel this CPU cannot run reports the test skipped.
class EachKernel : public testing::TestWithParam<RoundsKernel> {
  public:
    /// Names the instantiations after their kernels.
    static std::string name(const testing::TestParamInfo<RoundsKernel>& info) {
        return kernel_name(info.param);
    }

  protected:
    void SetUp() override {
        if (!kernel_available(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the " << kernel_name(GetParam()) << " kernel";
    }
};

/// The histogram and the final generator state of a run.
struct Outcome {
    std::vector<std::uint32_t> counts;
    SimRng::State state;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// The rounds of `calls` one after another on one generator and one histogram.
template <class Run>
Outcome run_calls(Run run, const SimRng::State& start, std::uint32_t players, double p,
                  const std::vector<std::uint32_t>& calls) {
    auto rng = SimRng::from_state(start);
    Outcome outcome{std::vector<std::uint32_t>(players + std::size_t{1}), {}};
    for (const auto rounds : calls)
        run(rng, outcome.counts, players, p, rounds);
    outcome.state = rng.state();
    return outcome;
}

inline Outcome reference(const SimRng::State& start, std::uint32_t players, double p,
                         std::uint32_t rounds) {
    return run_calls(run_rounds_reference, start, players, p, {rounds});
}

inline SimRng::State seed_state(std::uint8_t pattern) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(pattern * (i + 1));
    return SimRng::from_seed_bytes(seed).state(); // pattern 0: the SplitMix64 replacement
}

inline constexpr double BELOW_ONE = 0x1.fffffffffffffp-1;

} // namespace quillmere::engine::testing_support
