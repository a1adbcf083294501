#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quillmere::api {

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
    const auto [end, ec] =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
    const std::string_view scientific{buffer, static_cast<std::size_t>(end - buffer)};
    const auto e_pos = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e_pos)) {
        if (c != '.')
            digits.push_back(c);
    }
    const int exponent = std::atoi(std::string{scientific.substr(e_pos + 1)}.c_str());
    const int count = static_cast<int>(digits.size());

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
            out.append(digits);
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out.append(".0");
        }
        return;
    }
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
    ObjectWriter& array(std::string_view key, std::span<const std::uint32_t> values) {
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
        char digits[16];
        const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
        out_.put(std::string_view{digits, static_cast<std::size_t>(end - digits)});
    }

    Out& out_;
    bool first_ = true;
};

template <class Out> void write_record(Out& out, const SimResult& result) {
    ObjectWriter<Out>{out}
        .number("draw_rate", result.draw_rate)
        .number("total_players", result.total_players)
        .number("rounds", result.rounds)
        .array("counts", result.counts.entries())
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

/// Measures the record's text, then writes it into a string of exactly that size.
template <class Record> std::string exact_json(const Record& record) {
    Measure measure;
    write_record(measure, record);
    std::string text(measure.size(), '\0');
    Writer writer{text.data()};
    write_record(writer, record);
    return text;
}

} // namespace

std::string to_json(const SimResult& result) { return exact_json(result); }

void append_json(std::string& out, const StreamPayload& payload) {
    Measure measure;
    write_record(measure, payload);
    const std::size_t at = out.size();
    out.resize(at + measure.size());
    Writer writer{out.data() + at};
    write_record(writer, payload);
}

} // namespace quillmere::api
