#include "sim_params.hpp"

#include "form_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillmere::api {

namespace {

using ParseError = std::string_view;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

/// A decimal number: digits with at most one point, at least one digit, then an optional
/// exponent ("e" or "E", an optional sign, at least one digit).
bool is_decimal_number(std::string_view text) noexcept {
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (is_digit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != 'e' && text[i] != 'E')
        return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i]))
            return false;
    }
    return true;
}

boost::system::result<double, ParseError> parse_double(std::string_view text) {
    if (text.empty())
        return ParseError{"cannot parse float from empty string"};
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double magnitude = 0;
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        magnitude = HUGE_VAL;
    } else if (iequals(body, "nan")) {
        magnitude = std::nan("");
    } else if (is_decimal_number(body)) {
        // strtod rounds to nearest and saturates to infinity or zero; the text was checked above.
        const std::string digits{body};
        magnitude = std::strtod(digits.c_str(), nullptr);
    } else {
        return ParseError{"invalid float literal"};
    }
    return negative ? -magnitude : magnitude;
}

boost::system::result<std::uint32_t, ParseError> parse_u32(std::string_view text) {
    if (text.empty())
        return ParseError{"cannot parse integer from empty string"};
    std::string_view digits = text;
    if (digits.front() == '+' && digits.size() > 1)
        digits.remove_prefix(1);
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return ParseError{"invalid digit found in string"};
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return ParseError{"number too large to fit in target type"};
    }
    return static_cast<std::uint32_t>(value);
}

std::string field_error(std::string_view key, std::string_view message) {
    std::string detail{key};
    detail.append(": ").append(message);
    return detail;
}

} // namespace

boost::system::result<SimParams, std::string> parse_sim_params(std::string_view query) {
    SimParams params;
    bool seen_draw_rate = false;
    bool seen_total_players = false;
    bool seen_rounds = false;
    for (const auto& [key, value] : decode_form(query)) {
        bool* seen = key == "draw_rate"       ? &seen_draw_rate
                     : key == "total_players" ? &seen_total_players
                     : key == "rounds"        ? &seen_rounds
                                              : nullptr;
        if (seen == nullptr)
            continue;
        if (*seen)
            return "duplicate field `" + key + "`";
        *seen = true;
        if (key == "draw_rate") {
            const auto rate = parse_double(value);
            if (!rate)
                return field_error(key, rate.error());
            if (std::isnan(*rate))
                return field_error(key, "NaN is not a probability");
            params.draw_rate = *rate;
        } else {
            const auto number = parse_u32(value);
            if (!number)
                return field_error(key, number.error());
            (key == "rounds" ? params.rounds : params.total_players) = *number;
        }
    }
    return params;
}

EffectiveParams resolve_params(const SimParams& params) noexcept {
    EffectiveParams effective;
    double rate = params.draw_rate.value_or(DEFAULT_DRAW_RATE);
    if (rate < 0.0)
        rate = 0.0;
    if (rate > 1.0)
        rate = 1.0;
    effective.draw_rate = rate;
    effective.total_players =
        std::max<std::uint32_t>(params.total_players.value_or(DEFAULT_TOTAL_PLAYERS), 1);
    effective.rounds = std::max<std::uint32_t>(params.rounds.value_or(DEFAULT_ROUNDS), 1);
    return effective;
}

std::string rejection_text(std::string_view detail) {
    std::string body{"Failed to deserialize query string: "};
    body.append(detail);
    return body;
}

std::optional<std::string> size_limit_text(const EffectiveParams& params) {
    if (params.total_players <= MAX_PLAYERS)
        return std::nullopt;
    return "total_players: at most " + std::to_string(MAX_PLAYERS) +
           " players per round are supported";
}

} // namespace quillmere::api
