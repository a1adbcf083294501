#pragma once

#include "engine/histogram.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmere::api {

/// The answer of the one-shot endpoint, written with its keys in field order.
struct SimResult {
    double draw_rate = 0;
    std::uint32_t total_players = 0;
    std::uint32_t rounds = 0;
    engine::Histogram counts; ///< the reported histogram: entries 0 ... max_wins
    std::uint32_t min_wins = 0;
    std::uint32_t max_wins = 0;
    double elapsed_ms = 0;
};

/// One record of the event stream, written with its keys in field order. Its counts are a view of
/// the run's histogram: a record is written as soon as it is made, before the histogram moves on.
struct StreamPayload {
    std::span<const std::uint32_t> counts;
    bool done = false;
    double elapsed_ms = 0;
    double progress = 0;
    std::uint32_t total_players = 0;
    std::uint32_t total_rounds = 0;
    double draw_rate = 0;
    std::uint32_t min_wins = 0;
    std::uint32_t max_wins = 0;
};

/// Appends a double in the shortest form that reads back exactly: plain notation with at least one
/// digit after the point for decimal exponents -5..15, else d[.ddd]e<sign><exponent>; "null" for
/// values that are not finite.
void append_json_number(std::string& out, double value);

/// Compact JSON, keys in field order. The text is measured first and then written into a string
/// of exactly its size: the answer for a large histogram is never copied while it grows.
[[nodiscard]] std::string to_json(const SimResult& result);
/// A stream's record as the same compact JSON, appended to `out`, grown once to fit it.
void append_json(std::string& out, const StreamPayload& payload);

} // namespace quillmere::api
