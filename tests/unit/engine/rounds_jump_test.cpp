#include "engine/rounds_jump.hpp"
#include "engine/rounds_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quillmere::engine {
namespace {

SimRng::State stepped(const SimRng::State& state, std::uint64_t steps) {
    auto rng = SimRng::from_state(state);
    for (std::uint64_t i = 0; i < steps; ++i)
        static_cast<void>(rng.next_output());
    return rng.state();
}

Gf2Poly monomial(unsigned degree) {
    Gf2Poly c{};
    c[degree / 64] = std::uint64_t{1} << (degree % 64);
    return c;
}

const SimRng::State SAMPLE_STATES[] = {
    {1, 2, 3, 4},
    {0x0123456789abcdef, 0, 0, 0},
    {0, 0, 0, 0x8000000000000000},
    {0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f, 0xf88bb8a8724c81ec},
    {0x9e3779b97f4a7c15, 0xbf58476d1ce4e5b9, 0x94d049bb133111eb, 0xd1b54a32d192ed03},
    {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}},
};

TEST(ApplyPolynomial, MonomialsStepTheGenerator) {
    for (const unsigned degree : {0u, 1u, 2u, 63u, 64u, 129u, 255u}) {
        SCOPED_TRACE(degree);
        for (const auto& state : SAMPLE_STATES)
            EXPECT_EQ(apply_polynomial(monomial(degree), state), stepped(state, degree));
    }
}

TEST(CharacteristicPolynomial, AnnihilatesTheTransition) {
    // P(T) = T^256 + low(T) is the zero map: T^256(s) = low(T)(s) for every state s.
    auto rng = SimRng::from_state({5, 6, 7, 8});
    for (int i = 0; i < 16; ++i) {
        const SimRng::State state = {rng.next_output(), rng.next_output(), rng.next_output(),
                                     rng.next_output()};
        EXPECT_EQ(stepped(state, 256), apply_polynomial(XOSHIRO_CHARPOLY_LOW, state));
    }
    for (const auto& state : SAMPLE_STATES)
        EXPECT_EQ(stepped(state, 256), apply_polynomial(XOSHIRO_CHARPOLY_LOW, state));
}

/// One test per way of multiplying; the carry-less multiply reports the test skipped on a CPU
/// without it.
class JumpArithmetic : public testing::TestWithParam<Gf2Multiply> {
  public:
    static std::string name(const testing::TestParamInfo<Gf2Multiply>& info) {
        return info.param == Gf2Multiply::carryless ? "carryless" : "portable";
    }

  protected:
    void SetUp() override {
        if (GetParam() == Gf2Multiply::carryless && !clmul_available())
            GTEST_SKIP() << "no carry-less multiply on this CPU";
    }

    [[nodiscard]] Gf2Poly pow(std::uint64_t n) const { return x_pow_mod_with(GetParam(), n); }
    [[nodiscard]] Gf2Poly mul(const Gf2Poly& a, const Gf2Poly& b) const {
        return mul_mod_with(GetParam(), a, b);
    }
};

TEST_P(JumpArithmetic, JumpsAsFarAsStepping) {
    EXPECT_EQ(pow(256), XOSHIRO_CHARPOLY_LOW);
    for (const std::uint64_t n :
         {0u, 1u, 2u, 127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 1000u, 4099u, 65537u}) {
        SCOPED_TRACE(n);
        for (const auto& state : SAMPLE_STATES)
            EXPECT_EQ(apply_polynomial(pow(n), state), stepped(state, n));
    }
}

TEST_P(JumpArithmetic, ComposesOverTheWholeRange) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t a;
        std::uint64_t b;
    } cases[] = {
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32},
        {std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1},
        {std::uint64_t{0xffffffff} * 0xffffffff, 12345},
        {(std::uint64_t{1} << 40) + 3, (std::uint64_t{1} << 50) + 7},
        {1, MAX - 1},
        {MAX, 0},
        {300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(mul(pow(c.a), pow(c.b)), pow(c.a + c.b));
        EXPECT_EQ(mul(pow(c.b), pow(c.a)), pow(c.a + c.b));
    }
    // A jump composed of two jumps lands where one jump does, far beyond 32 bits of steps.
    const std::uint64_t far = (std::uint64_t{1} << 45) + 17;
    for (const auto& state : SAMPLE_STATES) {
        EXPECT_EQ(apply_polynomial(pow(far + 1000), state),
                  stepped(apply_polynomial(pow(far), state), 1000));
    }
}

TEST_P(JumpArithmetic, MultipliesAnyPolynomials) {
    // (a * b)(T) = a(T) after b(T), for dense polynomials as much as for powers of x; and both
    // ways of multiplying give the same product.
    const Gf2Poly polys[] = {
        XOSHIRO_CHARPOLY_LOW,
        {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}},
        {0x0123456789abcdef, 0xfedcba9876543210, 0x8000000000000001, 0xf0f0f0f00f0f0f0f},
        {1, 0, 0, 0x8000000000000000},
    };
    for (const auto& a : polys) {
        for (const auto& b : polys) {
            const Gf2Poly product = mul(a, b);
            EXPECT_EQ(product, mul_mod_with(Gf2Multiply::portable, a, b));
            for (const auto& state : {SAMPLE_STATES[0], SAMPLE_STATES[4]}) {
                EXPECT_EQ(apply_polynomial(product, state),
                          apply_polynomial(a, apply_polynomial(b, state)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Each, JumpArithmetic,
                         testing::Values(Gf2Multiply::portable, Gf2Multiply::carryless),
                         JumpArithmetic::name);

TEST(JumpAhead, LandsWhereSteppingDoes) {
    for (const std::uint64_t steps : {0u, 1u, 255u, 100003u}) {
        SCOPED_TRACE(steps);
        for (const auto& state : SAMPLE_STATES)
            EXPECT_EQ(jump_ahead(state, steps), stepped(state, steps));
    }
}

TEST(PlanLanes, SplitsRoundsIntoBlocksWithSixtyFourBitDistances) {
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    const struct {
        std::uint32_t players;
        std::uint32_t rounds;
        std::uint32_t lanes;
        LanePlan plan;
    } cases[] = {
        {200, 1000, 32, {31, 8, 6200, 6400}},
        {7, 24, 12, {2, 0, 14, 21}},
        {1, 1, 32, {0, 1, 0, 1}},
        {10000, 2, 12, {0, 2, 0, 10000}},
        {MAX, MAX, 32, {134217727, 31, 576460747874238465, 576460752169205760}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rounds);
        EXPECT_EQ(plan_lanes(c.players, c.rounds, c.lanes), c.plan);
    }
}

} // namespace
} // namespace quillmere::engine
