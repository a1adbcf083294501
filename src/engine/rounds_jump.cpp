#include "rounds_jump.hpp"

#include "host/cpu_features.hpp"
#include "rounds_jump_impl.hpp"

namespace quillmere::engine {

namespace {

/// t * x^256 mod P for every 4-bit t: what the four bits that a shift by four pushes past x^255
/// stand for.
constexpr std::array<Gf2Poly, 16> make_overflow_table() noexcept {
    std::array<Gf2Poly, 4> powers{}; // x^256 ... x^259 mod P
    powers[0] = XOSHIRO_CHARPOLY_LOW;
    for (std::size_t i = 1; i < 4; ++i)
        powers[i] = gf2::times_x_mod(powers[i - 1]);
    std::array<Gf2Poly, 16> table{};
    for (std::size_t t = 0; t < 16; ++t) {
        for (std::size_t bit = 0; bit < 4; ++bit) {
            if ((t >> bit) & 1) {
                for (std::size_t w = 0; w < 4; ++w)
                    table[t][w] ^= powers[bit][w];
            }
        }
    }
    return table;
}

constexpr std::array<Gf2Poly, 16> OVERFLOW_TABLE = make_overflow_table();

/// a * b mod P in plain code, four bits of a at a time from the top (Horner's rule), reducing as
/// it goes: about 3,300 instructions, six times the time of the carry-less multiply.
Gf2Poly mul_mod_portable(const Gf2Poly& a, const Gf2Poly& b) noexcept {
    Gf2Poly multiples[16]; // t * b mod P
    multiples[0] = {};
    multiples[1] = b;
    for (std::size_t t = 2; t < 16; ++t) {
        if (t % 2 == 0) {
            multiples[t] = gf2::times_x_mod(multiples[t / 2]);
        } else {
            for (std::size_t w = 0; w < 4; ++w)
                multiples[t][w] = multiples[t - 1][w] ^ b[w];
        }
    }
    Gf2Poly acc{};
    for (int nibble = 63; nibble >= 0; --nibble) {
        const auto overflow = static_cast<std::size_t>(acc[3] >> 60);
        acc[3] = (acc[3] << 4) | (acc[2] >> 60);
        acc[2] = (acc[2] << 4) | (acc[1] >> 60);
        acc[1] = (acc[1] << 4) | (acc[0] >> 60);
        acc[0] <<= 4;
        const std::uint64_t word = a[static_cast<std::size_t>(nibble / 16)];
        const auto digit = static_cast<std::size_t>((word >> (4 * (nibble % 16))) & 15);
        for (std::size_t w = 0; w < 4; ++w)
            acc[w] ^= OVERFLOW_TABLE[overflow][w] ^ multiples[digit][w];
    }
    return acc;
}

struct Portable {
    using Rep = Gf2Poly;
    static Rep to_rep(const Gf2Poly& a) noexcept { return a; }
    static Gf2Poly to_poly(const Rep& a) noexcept { return a; }
    static Rep square(const Rep& a) noexcept { return mul_mod_portable(a, a); }
};

#if defined(QUILLMERE_CARRYLESS)
bool use_carryless(Gf2Multiply how) noexcept {
    return how == Gf2Multiply::carryless && clmul_available();
}
#endif

} // namespace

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

bool clmul_available() noexcept {
#if defined(QUILLMERE_CARRYLESS)
    return host::cpu_features().carryless_multiply;
#else
    return false;
#endif
}

Gf2Poly mul_mod_with(Gf2Multiply how, const Gf2Poly& a, const Gf2Poly& b) noexcept {
#if defined(QUILLMERE_CARRYLESS)
    if (use_carryless(how))
        return gf2::CARRYLESS.mul_mod(a, b);
#endif
    static_cast<void>(how);
    return mul_mod_portable(a, b);
}

Gf2Poly x_pow_mod_with(Gf2Multiply how, std::uint64_t n) noexcept {
#if defined(QUILLMERE_CARRYLESS)
    if (use_carryless(how))
        return gf2::CARRYLESS.x_pow_mod(n);
#endif
    static_cast<void>(how);
    return gf2::x_pow_mod_by<Portable>(n);
}

Gf2Poly mul_mod(const Gf2Poly& a, const Gf2Poly& b) noexcept {
    return mul_mod_with(Gf2Multiply::carryless, a, b);
}

Gf2Poly x_pow_mod(std::uint64_t n) noexcept { return x_pow_mod_with(Gf2Multiply::carryless, n); }

SimRng::State jump_ahead(const SimRng::State& state, std::uint64_t steps) noexcept {
    if (steps == 0)
        return state;
    return apply_polynomial(x_pow_mod(steps), state);
}

} // namespace quillmere::engine
