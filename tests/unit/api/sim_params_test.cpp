/*
 * Follows a query string through its steps: parsing into optional fields, resolving those into the
 * values a run uses, and checking the player limit. Parsing rejects malformed text with an exact
 * message, while well-formed values out of range are accepted and only adjusted on resolving. The
 * player limit is a separate check on the resolved values, since resolving leaves even 4294967295
 * players as they are. The messages are compared word for word, so a change of wording fails here.
 */
#include "api/sim_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace quillmere::api {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(ParseSimParams, RejectsWithTheFirstFailure) {
    // Pairs are handled from left to right and the first failure wins. In `rounds=5&rounds=x` the
    // repeated name is reported before its value is read, while in `draw_rate=x&draw_rate=0.2` the
    // bad first value comes before the repeat. Digits go the same way: `99999999999x` overflows
    // before the `x` is reached. Names are decoded before they are compared, so `draw%5Frate`
    // repeats `draw_rate`.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"draw_rate=", "draw_rate: cannot parse float from empty string"},
        {"draw_rate", "draw_rate: cannot parse float from empty string"},
        {"draw_rate=abc", "draw_rate: invalid float literal"},
        {"draw_rate=0,5", "draw_rate: invalid float literal"},
        {"draw_rate=0x1p3", "draw_rate: invalid float literal"},
        {"draw_rate=1e", "draw_rate: invalid float literal"},
        {"draw_rate=1e+", "draw_rate: invalid float literal"},
        {"draw_rate=.", "draw_rate: invalid float literal"},
        {"draw_rate=1..2", "draw_rate: invalid float literal"},
        {"draw_rate=1_000", "draw_rate: invalid float literal"},
        {"draw_rate=%200.5", "draw_rate: invalid float literal"},
        {"draw_rate=+", "draw_rate: invalid float literal"},
        {"draw_rate=--1", "draw_rate: invalid float literal"},
        {"draw_rate=infin", "draw_rate: invalid float literal"},
        {"draw_rate=nan", "draw_rate: NaN is not a probability"},
        {"draw_rate=-NaN", "draw_rate: NaN is not a probability"},
        {"total_players=", "total_players: cannot parse integer from empty string"},
        {"total_players", "total_players: cannot parse integer from empty string"},
        {"total_players=-5", "total_players: invalid digit found in string"},
        {"total_players=1.5", "total_players: invalid digit found in string"},
        {"total_players=%2B", "total_players: invalid digit found in string"},
        {"total_players=%2B%2B1", "total_players: invalid digit found in string"},
        {"total_players=-0", "total_players: invalid digit found in string"},
        {"rounds=+7", "rounds: invalid digit found in string"}, // "+" decodes to a space
        {"rounds=7%20", "rounds: invalid digit found in string"},
        {"rounds=1=2", "rounds: invalid digit found in string"}, // split at the first "="
        {"rounds=4294967296", "rounds: number too large to fit in target type"},
        {"rounds=99999999999x", "rounds: number too large to fit in target type"},
        {"rounds=1&rounds=2", "duplicate field `rounds`"},
        {"rounds=1&rounds=1", "duplicate field `rounds`"},
        {"rounds=5&rounds=x", "duplicate field `rounds`"},
        {"draw_rate=0.1&draw%5Frate=0.2", "duplicate field `draw_rate`"},
        {"draw_rate=x&draw_rate=0.2", "draw_rate: invalid float literal"},
        {"total_players=1&rounds=x&total_players=1", "rounds: invalid digit found in string"},
    };
    for (const auto& [query, detail] : cases) {
        SCOPED_TRACE(query);
        const auto parsed = parse_sim_params(query);
        // Must stop the test here, because `error()` may only be read when there is no value.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), detail);
    }
}

TEST(ParseSimParams, ReadsValuesAndResolvesThem) {
    // Unknown names are skipped whole, even when repeated or badly escaped, and names are
    // case-sensitive, so `Rounds=5` leaves the default. Rates are clamped to 0 ... 1: `1e999` ends
    // at 1 and `1e-999` at 0. Zero players or rounds become 1. A plus sign has to arrive as `%2B`,
    // since a bare one decodes to a space.
    const struct {
        std::string_view query;
        EffectiveParams effective;
    } cases[] = {
        {"", {0.1, 200, 1'000'000}},
        {"&&", {0.1, 200, 1'000'000}},
        {"foo=1&Rounds=5&DRAW_RATE=x", {0.1, 200, 1'000'000}},
        {"foo=%ZZ&draw_rate=0.2", {0.2, 200, 1'000'000}},
        {"foo&foo&foo=bar", {0.1, 200, 1'000'000}},
        {"total_players=0&rounds=0", {0.1, 1, 1}},
        {"draw_rate=2", {1.0, 200, 1'000'000}},
        {"draw_rate=inf", {1.0, 200, 1'000'000}},
        {"draw_rate=%2BINFINITY", {1.0, 200, 1'000'000}},
        {"draw_rate=-0.5", {0.0, 200, 1'000'000}},
        {"draw_rate=-inf", {0.0, 200, 1'000'000}},
        {"draw_rate=1e999", {1.0, 200, 1'000'000}},
        {"draw_rate=1e-999", {0.0, 200, 1'000'000}},
        {"draw_rate=.5", {0.5, 200, 1'000'000}},
        {"draw_rate=5.", {1.0, 200, 1'000'000}},
        {"draw_rate=5e-1", {0.5, 200, 1'000'000}},
        {"draw_rate=%2B0.25E0", {0.25, 200, 1'000'000}},
        {"draw_rate=0%2E5", {0.5, 200, 1'000'000}},
        {"draw%5Frate=0.3", {0.3, 200, 1'000'000}},
        {"rounds=%2B7", {0.1, 200, 7}},
        {"rounds=007", {0.1, 200, 7}},
        {"rounds=4294967295&total_players=4294967295", {0.1, 4294967295u, 4294967295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto parsed = parse_sim_params(c.query);
        // The streamed `error()` is evaluated only when the assertion fails, so it is not called
        // on a result that holds a value.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // The rates are compared exactly, so parsing `0.3` must give the same double as the
        // literal.
        EXPECT_EQ(resolve_params(*parsed), c.effective);
    }
}

TEST(ResolveParams, KeepsAbsentFieldsAtTheirDefaults) {
    EXPECT_EQ(resolve_params({}), (EffectiveParams{0.1, 200, 1'000'000}));
    // Infinity is clamped like any other rate below 0; only NaN is turned away, and that happens
    // in parsing.
    EXPECT_EQ(resolve_params(SimParams{-INF, {}, {}}).draw_rate, 0.0);
    // Negative zero compares equal to zero, so only the sign bit can show that clamping passes it
    // through unchanged.
    EXPECT_TRUE(std::signbit(resolve_params(SimParams{-0.0, {}, {}}).draw_rate));
    // Each field is resolved on its own: the absent rate takes its default, 0 players are raised
    // to 1, and 3 rounds stay.
    EXPECT_EQ(resolve_params(SimParams{{}, 0, 3}), (EffectiveParams{0.1, 1, 3}));
}

TEST(SizeLimit, RefusesMorePlayersThanTheHistogramLimit) {
    // The limit itself is still allowed; the refusal starts one player above it.
    EXPECT_EQ(size_limit_text({0.1, MAX_PLAYERS, 1}), std::nullopt);
    EXPECT_EQ(size_limit_text({0.1, MAX_PLAYERS + 1, 1}),
              "total_players: at most 67108864 players per round are supported");
    // The parser's detail carries no introduction of its own; this call puts the fixed prefix in
    // front of it.
    EXPECT_EQ(rejection_text("rounds: invalid digit found in string"),
              "Failed to deserialize query string: rounds: invalid digit found in string");
}

} // namespace
} // namespace quillmere::api
