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

/// A text of three parts: a head, the entries of a reported histogram with a comma between two,
/// and a tail, made a piece at a time as it is read. The entries are written as they are reached,
/// the zeros below the held ones without being stored; its length is known at once. The counts are
/// a view: what they see must stay as it is until the text has been read.
class CountsText {
  public:
    /// An empty text.
    CountsText() noexcept = default;
    CountsText(std::string head, engine::ReportedCounts counts, std::string tail) noexcept;

    [[nodiscard]] std::size_t length() const noexcept { return length_; }
    /// Writes the next bytes of the text into `out`, as many as fit, and gives how many: fewer
    /// than out.size() only at the end of the text.
    [[nodiscard]] std::size_t read(std::span<char> out) noexcept;

  private:
    enum class Part { head, counts, tail, done };

    engine::ReportedCounts counts_;
    std::string head_;
    std::string tail_;
    std::size_t length_ = 0;
    Part part_ = Part::head;
    std::size_t at_ = 0;           ///< of head_ or tail_ written
    std::size_t next_ = 0;         ///< the entry of counts_ to write next
    std::array<char, 12> carry_{}; ///< an entry's text that did not fit whole
    std::size_t carry_size_ = 0;
    std::size_t carry_at_ = 0;
};

/// The same text as to_json, made a piece at a time as it is read (a CountsText). Move-only; it
/// owns the result.
class SimResultText {
  public:
    explicit SimResultText(SimResult result);

    [[nodiscard]] std::size_t length() const noexcept { return text_.length(); }
    /// Writes the next bytes of the text into `out`, as many as fit, and gives how many: fewer
    /// than out.size() only at the end of the text.
    [[nodiscard]] std::size_t read(std::span<char> out) noexcept { return text_.read(out); }

  private:
    SimResult result_;
    CountsText text_; ///< its counts are a view of result_'s, which moves keep in place
};

/// One server-sent event of a stream's record as a CountsText: "data: ", the record's compact JSON
/// (append_json's text), and two line feeds; "data: {}" and the line feeds when the memory for
/// the fields around its counts cannot be had. Its counts are the payload's view.
[[nodiscard]] CountsText event_text(const StreamPayload& payload) noexcept;

/// A stream's record as the same compact JSON, appended to `out`, grown once to fit it.
void append_json(std::string& out, const StreamPayload& payload);

} // namespace quillmere::api
