#include "rounds_kernel.hpp"

#include "host/cpu_features.hpp"
#include "rounds.hpp"
#include "rounds_jump.hpp"
#include "rounds_lanes.hpp"

#include <algorithm>

namespace quillmere::engine {

namespace {

/// The plain loop of run_rounds_reference for an ordinary threshold, into any sink.
void scalar_rounds(SimRng& rng, RoundSink sink, std::uint32_t total_players,
                   std::uint64_t threshold, std::uint32_t rounds) noexcept {
    SimRng local = rng; // keeps the state in registers for the whole call
    for (std::uint32_t round = 0; round < rounds; ++round) {
        std::uint32_t wins = 0;
        for (std::uint32_t player = 0; player < total_players; ++player)
            wins += static_cast<std::uint32_t>(local.next_output() < threshold);
        record_round(sink, round, wins);
    }
    rng = local;
}

std::uint64_t scalar_wins(SimRng& rng, std::uint64_t threshold, std::uint64_t draws) noexcept {
    SimRng local = rng;
    std::uint64_t wins = 0;
    for (std::uint64_t i = 0; i < draws; ++i)
        wins += static_cast<std::uint64_t>(local.next_output() < threshold);
    rng = local;
    return wins;
}

/// Rough costs in nanoseconds, measured on a 2.1 GHz AMD EPYC: what plan_shape weighs. Only
/// their ratios matter. One scalar draw; one step of every lane of a kernel; the jumps and the
/// 256 states that start a kernel's lanes. The NEON step is modelled, not measured, and given in
/// the same scale: on a Cortex-A76 a step of its nine lanes takes about 4.5 times as long as one
/// scalar draw (21 against 4.7 cycles: the generated loops against the core's pipelines).
constexpr double SCALAR_DRAW_NS = 0.9;
constexpr double AVX512_STEP_NS = 3.3;
constexpr double AVX2_STEP_NS = 4.6;
constexpr double NEON_STEP_NS = 4.0;
constexpr double LANE_START_NS = 1500;

double step_ns(RoundsKernel kernel) noexcept {
    switch (kernel) {
    case RoundsKernel::avx512:
        return AVX512_STEP_NS;
    case RoundsKernel::neon:
        return NEON_STEP_NS;
    default:
        return AVX2_STEP_NS;
    }
}

/// A wide round: its players split among the lanes, or one after another when too few.
double wide_round_ns(RoundsKernel kernel, std::uint32_t total_players) noexcept {
    const std::uint32_t lanes = kernel_lanes(kernel);
    if (total_players < MIN_SIMD_DRAWS)
        return total_players * SCALAR_DRAW_NS;
    const std::uint32_t steps = total_players / lanes; // the rest is drawn one at a time
    return LANE_START_NS + steps * step_ns(kernel) + (total_players % lanes) * SCALAR_DRAW_NS;
}

#if defined(QUILLMERE_SIMD_KERNELS)
using LaneKernel = void (*)(const LaneJob&);

LaneKernel lane_kernel(RoundsKernel kernel) noexcept {
#if defined(__aarch64__)
    static_cast<void>(kernel);
    return run_lanes_neon;
#else
    return kernel == RoundsKernel::avx512 ? run_lanes_avx512 : run_lanes_avx2;
#endif
}

/// The jump polynomial of every lane's start, laid out as LaneJob::lane_poly_words wants: a
/// chain of products, one per lane.
struct LaneStarts {
    std::uint64_t poly_words[4 * MAX_LANES];

    LaneStarts(std::uint32_t lanes, const LanePlan& plan) noexcept {
        const Gf2Poly block = x_pow_mod(plan.block_draws);
        const Gf2Poly long_block = plan.extra_lanes == 0 ? block : x_pow_mod(plan.long_block_draws);
        Gf2Poly start = {1, 0, 0, 0};
        for (std::uint32_t lane = 0; lane < lanes; ++lane) {
            for (std::uint32_t w = 0; w < 4; ++w)
                poly_words[w * lanes + lane] = start[w];
            if (lane + 1 < lanes)
                start = mul_mod(start, lane < plan.extra_lanes ? long_block : block);
        }
    }
};

/// Runs the lanes of `kernel` from the generator's state, as `plan` and `starts` place them,
/// and leaves the generator where the last lane ends. The lane starts are formed from 256
/// states at once.
void run_lane_job(RoundsKernel kernel, const LaneStarts& starts, const LanePlan& plan, SimRng& rng,
                  RoundSink sink, std::uint32_t total_players, std::uint64_t threshold) noexcept {
    std::uint64_t powers[256][4];
    auto walker = rng;
    for (auto& power : powers) {
        for (std::size_t w = 0; w < 4; ++w)
            power[w] = walker.state()[w];
        static_cast<void>(walker.next_output());
    }
    std::uint64_t end[4];
    // Plain pointers across the instruction-set boundary.
    const auto* histogram = std::get_if<HistogramSink>(&sink);
    const auto* each = std::get_if<RoundWinsSink>(&sink);
    lane_kernel(kernel)({.powers = powers,
                         .lane_poly_words = starts.poly_words,
                         .counts = histogram != nullptr ? histogram->counts : nullptr,
                         .round_wins = each != nullptr ? each->round_wins : nullptr,
                         .threshold = threshold,
                         .total_players = total_players,
                         .block_rounds = plan.block_rounds,
                         .extra_lanes = plan.extra_lanes,
                         .end_state = end});
    rng = SimRng::from_state({end[0], end[1], end[2], end[3]});
}

/// Counts wins over `lanes * block` consecutive draws, a block of them per lane. The lane starts
/// are made once and serve every pass.
class WideCounter {
  public:
    WideCounter(RoundsKernel kernel, std::uint32_t block) noexcept
        : kernel_{kernel}, lanes_{kernel_lanes(kernel)}, block_{block},
          plan_{plan_lanes(block, lanes_, lanes_)}, starts_{lanes_, plan_} {}

    /// Wins in the next lanes * block draws.
    std::uint64_t count_blocks(SimRng& rng, std::uint64_t threshold) const noexcept {
        std::uint32_t wins[MAX_LANES];
        run_lane_job(kernel_, starts_, plan_, rng, RoundWinsSink{wins}, block_, threshold);
        std::uint64_t sum = 0;
        for (std::uint32_t lane = 0; lane < lanes_; ++lane)
            sum += wins[lane];
        return sum;
    }

    [[nodiscard]] std::uint64_t draws_per_pass() const noexcept {
        return std::uint64_t{lanes_} * block_;
    }

  private:
    RoundsKernel kernel_;
    std::uint32_t lanes_;
    std::uint32_t block_;
    LanePlan plan_;
    LaneStarts starts_;
};

std::uint64_t simd_wins(RoundsKernel kernel, SimRng& rng, std::uint64_t threshold,
                        std::uint64_t draws) noexcept {
    const std::uint32_t lanes = kernel_lanes(kernel);
    std::uint64_t wins = 0;
    // A lane's block is at most 2^32 - 1 draws; longer calls take several passes.
    constexpr std::uint64_t MAX_BLOCK = 0xffffffff;
    while (draws >= lanes) {
        const auto block = static_cast<std::uint32_t>(std::min(draws / lanes, MAX_BLOCK));
        const WideCounter counter{kernel, block};
        wins += counter.count_blocks(rng, threshold);
        draws -= counter.draws_per_pass();
    }
    return wins + scalar_wins(rng, threshold, draws);
}

/// Wide rounds: each round's players split among the lanes, with one set of lane starts for all.
void wide_rounds(RoundsKernel kernel, SimRng& rng, RoundSink sink, std::uint32_t total_players,
                 std::uint64_t threshold, std::uint32_t rounds) noexcept {
    const auto record = [&sink](std::uint32_t round, std::uint64_t k) {
        record_round(sink, round, static_cast<std::uint32_t>(k));
    };
    if (total_players < MIN_SIMD_DRAWS) {
        for (std::uint32_t round = 0; round < rounds; ++round)
            record(round, scalar_wins(rng, threshold, total_players));
        return;
    }
    const WideCounter counter{kernel, total_players / kernel_lanes(kernel)};
    const std::uint64_t rest = total_players - counter.draws_per_pass();
    for (std::uint32_t round = 0; round < rounds; ++round) {
        const std::uint64_t wins = counter.count_blocks(rng, threshold);
        record(round, wins + scalar_wins(rng, threshold, rest));
    }
}

void simd_rounds(RoundsKernel kernel, SimRng& rng, RoundSink sink, std::uint32_t total_players,
                 std::uint64_t threshold, std::uint32_t rounds) noexcept {
    const ShapePlan shape = plan_shape(kernel, total_players, rounds);
    if (shape.lane_rounds > 0) {
        const std::uint32_t lanes = kernel_lanes(kernel);
        const LanePlan plan = plan_lanes(total_players, shape.lane_rounds, lanes);
        run_lane_job(kernel, LaneStarts{lanes, plan}, plan, rng, sink, total_players, threshold);
    }
    if (shape.wide_rounds > 0) {
        RoundSink rest = sink;
        if (auto* each = std::get_if<RoundWinsSink>(&rest))
            each->round_wins += shape.lane_rounds;
        wide_rounds(kernel, rng, rest, total_players, threshold, shape.wide_rounds);
    }
}
#endif

} // namespace

bool kernel_available(RoundsKernel kernel) noexcept {
    switch (kernel) {
    case RoundsKernel::scalar:
        return true;
#if defined(QUILLMERE_SIMD_KERNELS) && defined(__x86_64__)
    case RoundsKernel::avx2:
        return host::cpu_features().avx2 && clmul_available();
    case RoundsKernel::avx512:
        return host::cpu_features().avx512f && clmul_available();
#endif
#if defined(QUILLMERE_SIMD_KERNELS) && defined(__aarch64__)
    case RoundsKernel::neon:
        return host::cpu_features().neon;
#endif
    default:
        return false;
    }
}

std::uint32_t kernel_lanes(RoundsKernel kernel) noexcept {
    switch (kernel) {
    case RoundsKernel::avx2:
        return AVX2_LANES;
    case RoundsKernel::avx512:
        return AVX512_LANES;
    case RoundsKernel::neon:
        return NEON_LANES;
    default:
        return 1;
    }
}

RoundsKernel kernel_for_draws(std::uint64_t draws) noexcept {
    if (draws < MIN_SIMD_DRAWS)
        return RoundsKernel::scalar;
    for (const auto kernel : {RoundsKernel::avx512, RoundsKernel::avx2, RoundsKernel::neon}) {
        if (kernel_available(kernel))
            return kernel;
    }
    return RoundsKernel::scalar;
}

RoundsKernel kernel_for(std::uint32_t total_players, std::uint32_t rounds) noexcept {
    return kernel_for_draws(std::uint64_t{total_players} * rounds);
}

ShapePlan plan_shape(RoundsKernel kernel, std::uint32_t total_players,
                     std::uint32_t rounds) noexcept {
    const std::uint32_t lanes = kernel_lanes(kernel);
    if (lanes == 1)
        return {rounds, 0};
    const std::uint32_t whole = rounds - rounds % lanes; // every lane busy in every round
    const std::uint32_t left = rounds % lanes;
    if (left == 0)
        return {rounds, 0};
    // The rounds left over either give some lanes one more round while the others idle, or run
    // as wide rounds; starting the lanes for rounds is paid once either way.
    const double extra_lane_round =
        total_players * step_ns(kernel) + (whole == 0 ? LANE_START_NS : 0.0);
    const double wide = left * wide_round_ns(kernel, total_players);
    return extra_lane_round <= wide ? ShapePlan{rounds, 0} : ShapePlan{whole, left};
}

void play_rounds(RoundsKernel kernel, SimRng& rng, RoundSink sink, std::uint32_t total_players,
                 std::uint64_t threshold, std::uint32_t rounds) noexcept {
    if (threshold == ALL_WIN_MARKER) {
        record_all_win(sink, total_players, rounds);
        return;
    }
#if defined(QUILLMERE_SIMD_KERNELS)
    if (kernel != RoundsKernel::scalar && kernel_available(kernel)) {
        simd_rounds(kernel, rng, sink, total_players, threshold, rounds);
        return;
    }
#endif
    scalar_rounds(rng, sink, total_players, threshold, rounds);
}

std::uint64_t count_wins_with(RoundsKernel kernel, SimRng& rng, std::uint64_t threshold,
                              std::uint64_t draws) noexcept {
#if defined(QUILLMERE_SIMD_KERNELS)
    if (kernel != RoundsKernel::scalar && kernel_available(kernel))
        return simd_wins(kernel, rng, threshold, draws);
#endif
    static_cast<void>(kernel);
    return scalar_wins(rng, threshold, draws);
}

void run_rounds_inline_with(RoundsKernel kernel, SimRng& rng, std::span<std::uint32_t> counts,
                            std::uint32_t total_players, double p, std::uint32_t rounds) noexcept {
    play_rounds(kernel, rng, HistogramSink{counts.data()}, total_players, bernoulli_threshold(p),
                rounds);
}

} // namespace quillmere::engine
