#include "rounds_kernel.hpp"

#include "rounds.hpp"
#include "rounds_jump.hpp"
#include "rounds_lanes.hpp"

namespace quillmere::engine {

namespace {

#if defined(QUILLMERE_X86_KERNELS)
/// Jumps every lane of `kernel` to the start of its block and runs them. The jump polynomials are
/// a chain of products, one per lane; the lane starts are then formed from 256 states at once.
void run_simd(void (*kernel)(const LaneJob&), std::uint32_t lanes, SimRng& rng,
              std::span<std::uint32_t> counts, std::uint32_t total_players, std::uint64_t threshold,
              std::uint32_t rounds) noexcept {
    const LanePlan plan = plan_lanes(total_players, rounds, lanes);
    const Gf2Poly block = x_pow_mod(plan.block_draws);
    const Gf2Poly long_block = plan.extra_lanes == 0 ? block : x_pow_mod(plan.long_block_draws);
    std::uint64_t poly_words[4 * MAX_LANES];
    Gf2Poly start = {1, 0, 0, 0};
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
        for (std::uint32_t w = 0; w < 4; ++w)
            poly_words[w * lanes + lane] = start[w];
        if (lane + 1 < lanes)
            start = mul_mod(start, lane < plan.extra_lanes ? long_block : block);
    }

    std::uint64_t powers[256][4];
    auto walker = rng;
    for (auto& power : powers) {
        for (std::size_t w = 0; w < 4; ++w)
            power[w] = walker.state()[w];
        static_cast<void>(walker.next_output());
    }

    std::uint64_t end[4];
    kernel({.powers = powers,
            .lane_poly_words = poly_words,
            .counts = counts.data(),
            .threshold = threshold,
            .total_players = total_players,
            .block_rounds = plan.block_rounds,
            .extra_lanes = plan.extra_lanes,
            .end_state = end});
    rng = SimRng::from_state({end[0], end[1], end[2], end[3]});
}
#endif

} // namespace

bool kernel_available(RoundsKernel kernel) noexcept {
    switch (kernel) {
    case RoundsKernel::scalar:
        return true;
#if defined(QUILLMERE_X86_KERNELS)
    case RoundsKernel::avx2:
        return __builtin_cpu_supports("avx2") && clmul_available();
    case RoundsKernel::avx512:
        return __builtin_cpu_supports("avx512f") && clmul_available();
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
    default:
        return 1;
    }
}

RoundsKernel kernel_for(std::uint32_t total_players, std::uint32_t rounds) noexcept {
    if (rounds < MIN_SIMD_ROUNDS || std::uint64_t{total_players} * rounds < MIN_SIMD_DRAWS)
        return RoundsKernel::scalar;
    for (const auto kernel : {RoundsKernel::avx512, RoundsKernel::avx2}) {
        if (kernel_available(kernel))
            return kernel;
    }
    return RoundsKernel::scalar;
}

void run_rounds_with(RoundsKernel kernel, SimRng& rng, std::span<std::uint32_t> counts,
                     std::uint32_t total_players, double p, std::uint32_t rounds) noexcept {
    const std::uint64_t threshold = bernoulli_threshold(p);
    if (threshold == ALL_WIN_MARKER || !kernel_available(kernel)) {
        run_rounds_reference(rng, counts, total_players, p, rounds);
        return;
    }
    switch (kernel) {
#if defined(QUILLMERE_X86_KERNELS)
    case RoundsKernel::avx2:
        run_simd(run_lanes_avx2, AVX2_LANES, rng, counts, total_players, threshold, rounds);
        return;
    case RoundsKernel::avx512:
        run_simd(run_lanes_avx512, AVX512_LANES, rng, counts, total_players, threshold, rounds);
        return;
#endif
    default:
        run_rounds_reference(rng, counts, total_players, p, rounds);
        return;
    }
}

} // namespace quillmere::engine
