/*
 * Turns simulation results and stream payloads into JSON, either as a whole string or piece by
 * piece. For a whole string, write_record runs twice over the same record, first into a Measure
 * for the size and then into a Writer that fills memory of that size. For piecewise output, the
 * fields around the counts are built as a head and a tail, and CountsText::read produces the
 * counts between them as the caller asks, so the text of a large histogram is never held in full.
 */
#include "json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace quillmere::api {

// Appends the shortest digits that read back as the same double, laid out by the size of the
// exponent. JSON has no NaN or infinity, so those become null. The sign is written first and then
// dropped, which makes negative zero "-0.0".
void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (std::signbit(value))
        out.push_back('-');
    value = std::fabs(value);
    if (value == 0.0) {
        out.append("0.0");
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
    char buffer[32];
    // 32 characters are enough: the longest result has 17 digits, a point and an exponent such as
    // "e-308".
    const auto [end, ec] =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
    const std::string_view scientific{buffer, static_cast<std::size_t>(end - buffer)};
    const auto e_pos = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e_pos)) {
        if (c != '.')
            digits.push_back(c);
    }
    // atoi accepts the leading "+" that to_chars writes in the exponent; from_chars would not.
    const int exponent = std::atoi(std::string{scientific.substr(e_pos + 1)}.c_str());
    const int count = static_cast<int>(digits.size());

    // Plain notation for exponents from -5 to 15. 0.00001 has exponent -5 and gets four zeros
    // after "0."; 123.45 has digits 12345 and exponent 2, so the point goes after three digits.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits);
        } else if (const auto whole = static_cast<std::size_t>(exponent) + 1;
                   digits.size() > whole) {
            out.append(digits, 0, whole);
            out.push_back('.');
            out.append(digits, whole);
        } else {
            // A whole number is padded with zeros up to its exponent and keeps a ".0": 1500 has
            // digits "15" and exponent 3, so two zeros are added and the text is "1500.0".
            out.append(digits);
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out.append(".0");
        }
        return;
    }
    // Scientific notation, with the exponent unpadded: 1e16 becomes "1e+16" and 0.00000015 becomes
    // "1.5e-7".
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(exponent)));
}

namespace {

/// Counts the characters that a Writer would write.
class Measure {
  public:
    void put(char) noexcept { ++size_; }
    void put(std::string_view text) noexcept { size_ += text.size(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

  private:
    std::size_t size_ = 0;
};

/// Writes into memory that Measure found large enough.
class Writer {
  public:
    explicit Writer(char* at) noexcept : at_{at} {}
    void put(char c) noexcept { *at_++ = c; }
    void put(std::string_view text) noexcept {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }

  private:
    char* at_;
};

/// Writes one object with the keys in the order the members are added, into a Measure or a
/// Writer: the same calls measure the text and then write it.
template <class Out> class ObjectWriter {
  public:
    explicit ObjectWriter(Out& out) : out_{out} { out_.put('{'); }

    ObjectWriter& number(std::string_view key, double value) {
        std::string text;
        append_json_number(text, value);
        begin(key).put(text);
        return *this;
    }
    ObjectWriter& number(std::string_view key, std::uint32_t value) {
        begin(key);
        put_unsigned(value);
        return *this;
    }
    ObjectWriter& boolean(std::string_view key, bool value) {
        begin(key).put(value ? "true" : "false");
        return *this;
    }
    ObjectWriter& array(std::string_view key, const engine::ReportedCounts& values) {
        begin(key).put('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0)
                out_.put(',');
            put_unsigned(values[i]);
        }
        out_.put(']');
        return *this;
    }
    void finish() { out_.put('}'); }

  private:
    // Writes the comma between members, then the key and its colon, and returns the output for the
    // value. Keys are copied without escaping, so they must hold no quotes, backslashes or control
    // characters.
    Out& begin(std::string_view key) {
        if (!first_)
            out_.put(',');
        first_ = false;
        out_.put('"');
        out_.put(key);
        out_.put("\":");
        return out_;
    }

    void put_unsigned(std::uint32_t value) {
        if (value == 0) { // most entries of a large histogram
            out_.put('0');
            return;
        }
        // A 32-bit value has at most ten digits, so to_chars cannot run out of room here.
        char digits[16];
        const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
        out_.put(std::string_view{digits, static_cast<std::size_t>(end - digits)});
    }

    Out& out_;
    bool first_ = true;
};

template <class Out>
void write_record(Out& out, const SimResult& result, const engine::ReportedCounts& counts) {
    ObjectWriter<Out>{out}
        .number("draw_rate", result.draw_rate)
        .number("total_players", result.total_players)
        .number("rounds", result.rounds)
        .array("counts", counts)
        .number("min_wins", result.min_wins)
        .number("max_wins", result.max_wins)
        .number("elapsed_ms", result.elapsed_ms)
        .finish();
}

template <class Out> void write_record(Out& out, const StreamPayload& payload) {
    ObjectWriter<Out>{out}
        .array("counts", payload.counts)
        .boolean("done", payload.done)
        .number("elapsed_ms", payload.elapsed_ms)
        .number("progress", payload.progress)
        .number("total_players", payload.total_players)
        .number("total_rounds", payload.total_rounds)
        .number("draw_rate", payload.draw_rate)
        .number("min_wins", payload.min_wins)
        .number("max_wins", payload.max_wins)
        .finish();
}

template <class Out> void write_record(Out& out, const SimResult& result) {
    write_record(out, result, result.counts.reported(result.max_wins));
}

/// Measures the record's text, then writes it into a string of exactly that size.
template <class... Record> std::string exact_json(const Record&... record) {
    // Both passes must see the same record and make the same calls, because Writer relies on the
    // measured size and checks no bounds itself.
    Measure measure;
    write_record(measure, record...);
    std::string text(measure.size(), '\0');
    Writer writer{text.data()};
    write_record(writer, record...);
    return text;
}

// Zero counts as one digit, as it is printed; 1234 is divided three times and gives 4.
std::size_t unsigned_digits(std::uint32_t value) noexcept {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

/// ",0" a few thousand times: the zeros below a window go out from here.
constexpr std::size_t ZERO_RUN = 2048;
// Each zero is stored with the comma before it, so a run taken from here can follow an entry but
// cannot start the array.
constexpr auto ZEROS = [] {
    std::array<char, 2 * ZERO_RUN> zeros{};
    for (std::size_t i = 0; i < zeros.size(); i += 2) {
        zeros[i] = ',';
        zeros[i + 1] = '0';
    }
    return zeros;
}();

/// The fields around a record's counts, written by the same writer with no entries between "["
/// and "]": the text up to and with the "[", and the text from the "]" on.
template <class... Record>
std::pair<std::string, std::string> around_counts(const Record&... record) {
    std::string frame = exact_json(record...);
    // 10 is the length of the searched text, so the cut falls just after the "[". The record must
    // carry empty counts; otherwise its entries would land in the tail.
    const auto open = frame.find("\"counts\":[") + 10;
    std::string tail = frame.substr(open);
    frame.resize(open);
    return {std::move(frame), std::move(tail)};
}

} // namespace

std::string to_json(const SimResult& result) { return exact_json(result); }

CountsText::CountsText(std::string head, engine::ReportedCounts counts, std::string tail) noexcept
    : counts_{counts}, head_{std::move(head)}, tail_{std::move(tail)} {
    // Works out the full length without producing the text; it must agree with what read() writes.
    // Each zero below the window takes one digit. Three zeros followed by 7 and 12 take 3 + 1 + 2
    // digits and 4 commas, the 10 characters of "0,0,0,7,12".
    length_ = head_.size() + tail_.size() + counts_.zeros;
    for (const std::uint32_t entry : counts_.held)
        length_ += unsigned_digits(entry);
    if (counts_.size() > 1)
        length_ += counts_.size() - 1; // the commas
}

// The result is moved into the member first, and the counts are then taken from result_, since the
// parameter has been moved from. The frame is built with an empty ReportedCounts in place of the
// real one.
SimResultText::SimResultText(SimResult result) : result_{std::move(result)} {
    auto [head, tail] = around_counts(result_, engine::ReportedCounts{});
    text_ = CountsText{std::move(head), result_.counts.reported(result_.max_wins), std::move(tail)};
}

CountsText event_text(const StreamPayload& payload) noexcept {
    try {
        // The copy has its counts emptied so that only the surrounding fields are formatted here;
        // the real counts go to CountsText. "data: " and the blank line at the end make the text
        // one server-sent event.
        StreamPayload frame = payload;
        frame.counts = {};
        auto [head, tail] = around_counts(frame);
        head.insert(0, "data: ");
        tail.append("\n\n");
        return CountsText{std::move(head), payload.counts, std::move(tail)};
    } catch (const std::bad_alloc&) {
        return CountsText{"data: {}\n\n", {}, {}}; // short enough to need no memory of its own
    }
}

// Fills out with the next part of the text and remembers the position, so calls can use buffers of
// any size. It moves through head, counts, tail and done, and returns less than out.size() only
// when the text has ended. With a non-empty buffer, 0 therefore means that nothing is left.
std::size_t CountsText::read(std::span<char> out) noexcept {
    std::size_t n = 0;
    const auto copy = [&](std::string_view text) {
        const std::size_t take = std::min(text.size(), out.size() - n);
        std::copy_n(text.data(), take, out.data() + n);
        n += take;
        return take;
    };
    while (n < out.size()) {
        // The rest of an entry cut off by the end of the buffer goes out before anything else, or
        // the digits would be out of order.
        if (carry_at_ < carry_size_) {
            carry_at_ += copy({carry_.data() + carry_at_, carry_size_ - carry_at_});
            continue;
        }
        switch (part_) {
        case Part::head:
        case Part::tail: {
            const std::string& text = part_ == Part::head ? head_ : tail_;
            at_ += copy(std::string_view{text}.substr(at_));
            if (at_ == text.size()) {
                at_ = 0;
                part_ = part_ == Part::head ? Part::counts : Part::done;
            }
            break;
        }
        case Part::counts: {
            if (next_ == counts_.size()) {
                part_ = Part::tail;
                break;
            }
            // Entry 0 has no comma and so takes the path below. Each zero needs two characters:
            // with 101 free and many zeros left, 50 zeros fill 100, and the next entry goes
            // through carry_, its comma now and its "0" on the next call.
            if (next_ > 0 && next_ < counts_.zeros && out.size() - n >= 2) {
                // A run of zeros below the window, straight from ZEROS.
                const std::size_t zeros =
                    std::min({counts_.zeros - next_, (out.size() - n) / 2, ZERO_RUN});
                copy({ZEROS.data(), 2 * zeros});
                next_ += zeros;
                break;
            }
            // One entry, with the comma before it, through carry_ in case it does not fit.
            char* at = carry_.data();
            if (next_ > 0)
                *at++ = ',';
            // An entry needs at most 11 characters, a comma and ten digits. next_ moves on at
            // once, because from here carry_ owns the entry until it is copied out.
            at = std::to_chars(at, carry_.data() + carry_.size(), counts_[next_]).ptr;
            carry_size_ = static_cast<std::size_t>(at - carry_.data());
            carry_at_ = 0;
            ++next_;
            break;
        }
        case Part::done:
            return n;
        }
    }
    return n;
}

void append_json(std::string& out, const StreamPayload& payload) {
    Measure measure;
    write_record(measure, payload);
    const std::size_t at = out.size();
    out.resize(at + measure.size());
    // The pointer is taken after resize, which may move the string's memory. Writing starts at the
    // old end, so the text already in out is kept.
    Writer writer{out.data() + at};
    write_record(writer, payload);
}

} // namespace quillmere::api
