#pragma once

#include "engine/count_window.hpp"

#include <array>
#include <cstddef>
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
    engine::CountWindow counts; ///< the run's histogram; its entries 0 ... max_wins are reported
    std::uint32_t min_wins = 0;
    std::uint32_t max_wins = 0;
    double elapsed_ms = 0;
};

/// One record of the event stream, written with its keys in field order. Its counts are a view of
/// the run's histogram: a record is written as soon as it is made, before the histogram moves on.
struct StreamPayload {
    engine::ReportedCounts counts;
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

/// The same text as to_json, made a piece at a time as it is read: the entries of the histogram
/// are written as they are reached, the zeros below its window without being stored. Its length is
/// known at once. Move-only; it owns the result.
class SimResultText {
  public:
    explicit SimResultText(SimResult result);

    [[nodiscard]] std::size_t length() const noexcept { return length_; }
    /// Writes the next bytes of the text into `out`, as many as fit, and gives how many: fewer
    /// than out.size() only at the end of the text.
    [[nodiscard]] std::size_t read(std::span<char> out) noexcept;

  private:
    enum class Part { head, counts, tail, done };

    SimResult result_;
    engine::ReportedCounts counts_;
    std::string head_; ///< up to and with the counts' "["
    std::string tail_; ///< from the counts' "]" on
    std::size_t length_ = 0;
    Part part_ = Part::head;
    std::size_t at_ = 0;           ///< of head_ or tail_ written
    std::size_t next_ = 0;         ///< the entry of counts_ to write next
    std::array<char, 12> carry_{}; ///< an entry's text that did not fit whole
    std::size_t carry_size_ = 0;
    std::size_t carry_at_ = 0;
};
/// A stream's record as the same compact JSON, appended to `out`, grown once to fit it.
void append_json(std::string& out, const StreamPayload& payload);

} // namespace quillmere::api
