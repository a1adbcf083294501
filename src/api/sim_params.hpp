#pragma once

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::api {

/// The simulation parameters as read from a query string; a key that does not occur stays absent.
struct SimParams {
    std::optional<double> draw_rate;
    std::optional<std::uint32_t> total_players;
    std::optional<std::uint32_t> rounds;
};

/// What a run uses for a parameter that the query leaves out.
inline constexpr double DEFAULT_DRAW_RATE = 0.1;
inline constexpr std::uint32_t DEFAULT_TOTAL_PLAYERS = 200;
inline constexpr std::uint32_t DEFAULT_ROUNDS = 1'000'000;

/// The values a run uses and every answer echoes.
struct EffectiveParams {
    double draw_rate = DEFAULT_DRAW_RATE;
    std::uint32_t total_players = DEFAULT_TOTAL_PLAYERS;
    std::uint32_t rounds = DEFAULT_ROUNDS;

    friend bool operator==(const EffectiveParams&, const EffectiveParams&) = default;
};

/// A run never holds more than this many players per round (a 256 MiB histogram).
inline constexpr std::uint32_t MAX_PLAYERS = 67'108'864;

/// Reads the query text (what follows the first "?" of the target, without it). The error is
/// the rejection detail, e.g. "rounds: invalid digit found in string".
[[nodiscard]] boost::system::result<SimParams, std::string>
parse_sim_params(std::string_view query);

/// Applies the defaults and clamps: draw_rate into 0..1, zero players or rounds raised to 1.
[[nodiscard]] EffectiveParams resolve_params(const SimParams& params) noexcept;

/// The body of the 400 answer for a rejection detail.
[[nodiscard]] std::string rejection_text(std::string_view detail);

/// The body of the 400 answer for a run larger than this program supports, or nothing.
[[nodiscard]] std::optional<std::string> size_limit_text(const EffectiveParams& params);

} // namespace quillmere::api
