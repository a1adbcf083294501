#pragma once

#include "sim_rng.hpp"

#include <array>
#include <cstdint>

namespace quillmere::engine {

/// A polynomial over GF(2) of degree below 256: bit i % 64 of word i / 64 is the coefficient of
/// x^i. The xoshiro256 transition T is linear over GF(2), so c(T) is a linear map on states, and
/// T^n = (x^n mod P)(T) for P the transition's characteristic polynomial.
using Gf2Poly = std::array<std::uint64_t, 4>;

/// P(x) = x^256 + XOSHIRO_CHARPOLY_LOW(x): the characteristic polynomial of the xoshiro256 state
/// transition (the output function plays no part in it).
inline constexpr Gf2Poly XOSHIRO_CHARPOLY_LOW = {0x9d116f2bb0f0f001, 0x0280002bcefd1a5e,
                                                 0x04b4edcf26259f85, 0x0003c03c3f3ecb19};

/// c(T) applied to `state`: with c = x^n mod P, the state n steps on. Plain scalar loop.
[[nodiscard]] SimRng::State apply_polynomial(const Gf2Poly& c, const SimRng::State& state) noexcept;

/// How the arithmetic modulo P multiplies: with the CPU's carry-less multiply (PCLMULQDQ on
/// x86-64, PMULL on arm64), or in plain code that any CPU runs, a few times slower.
enum class Gf2Multiply {
    portable,
    carryless,
};

/// True when this CPU, and this build, have the carry-less multiply.
[[nodiscard]] bool clmul_available() noexcept;

/// a * b mod P, with `how`; carryless on a CPU without it is replaced by portable.
[[nodiscard]] Gf2Poly mul_mod_with(Gf2Multiply how, const Gf2Poly& a, const Gf2Poly& b) noexcept;

/// x^n mod P for any 64-bit n, the jump polynomial of n steps, with `how` as mul_mod_with.
[[nodiscard]] Gf2Poly x_pow_mod_with(Gf2Multiply how, std::uint64_t n) noexcept;

/// mul_mod_with and x_pow_mod_with with the carry-less multiply where the CPU has it.
[[nodiscard]] Gf2Poly mul_mod(const Gf2Poly& a, const Gf2Poly& b) noexcept;
[[nodiscard]] Gf2Poly x_pow_mod(std::uint64_t n) noexcept;

/// The state `steps` outputs after `state`, in time that grows with the number of bits of
/// `steps`, not with `steps`: about a microsecond with the carry-less multiply, some twenty
/// without.
[[nodiscard]] SimRng::State jump_ahead(const SimRng::State& state, std::uint64_t steps) noexcept;

} // namespace quillmere::engine
