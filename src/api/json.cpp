#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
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

/// Writes one object with the keys in the order the members are added.
class ObjectWriter {
  public:
    ObjectWriter() { out_.push_back('{'); }

    ObjectWriter& number(std::string_view key, double value) {
        append_json_number(begin(key), value);
        return *this;
    }
    ObjectWriter& number(std::string_view key, std::uint32_t value) {
        begin(key).append(std::to_string(value));
        return *this;
    }
    ObjectWriter& boolean(std::string_view key, bool value) {
        begin(key).append(value ? "true" : "false");
        return *this;
    }
    ObjectWriter& array(std::string_view key, std::span<const std::uint32_t> values) {
        auto& out = begin(key);
        out.push_back('[');
        char digits[16];
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0)
                out.push_back(',');
            const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), values[i]);
            out.append(digits, end);
        }
        out.push_back(']');
        return *this;
    }
    std::string finish() {
        out_.push_back('}');
        return std::move(out_);
    }

  private:
    std::string& begin(std::string_view key) {
        if (out_.size() > 1)
            out_.push_back(',');
        out_.push_back('"');
        out_.append(key);
        out_.append("\":");
        return out_;
    }

    std::string out_;
};

} // namespace

std::string to_json(const SimResult& result) {
    return ObjectWriter{}
        .number("draw_rate", result.draw_rate)
        .number("total_players", result.total_players)
        .number("rounds", result.rounds)
        .array("counts", result.counts)
        .number("min_wins", result.min_wins)
        .number("max_wins", result.max_wins)
        .number("elapsed_ms", result.elapsed_ms)
        .finish();
}

std::string to_json(const StreamPayload& payload) {
    return ObjectWriter{}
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

} // namespace quillmere::api
