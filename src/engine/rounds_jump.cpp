#include "rounds_jump.hpp"

namespace quillmere::engine {

SimRng::State apply_polynomial(const Gf2Poly& c, const SimRng::State& state) noexcept {
    SimRng::State sum{};
    auto rng = SimRng::from_state(state); // walks T^i(state); never zero, as T is invertible
    for (int i = 0; i < 256; ++i) {
        if ((c[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1) {
            for (std::size_t w = 0; w < 4; ++w)
                sum[w] ^= rng.state()[w];
        }
        static_cast<void>(rng.next_output());
    }
    return sum;
}

SimRng::State jump_ahead(const SimRng::State& state, std::uint64_t steps) noexcept {
    if (steps == 0)
        return state;
#if defined(QUILLMERE_X86_KERNELS)
    if (clmul_available())
        return apply_polynomial(x_pow_mod(steps), state);
#endif
    auto rng = SimRng::from_state(state);
    for (std::uint64_t i = 0; i < steps; ++i)
        static_cast<void>(rng.next_output());
    return rng.state();
}

bool clmul_available() noexcept {
#if defined(__x86_64__)
    return __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

} // namespace quillmere::engine
