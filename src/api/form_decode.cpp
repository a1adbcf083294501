/*
 * Turns a form-encoded query into key and value pairs of valid UTF-8. decode_form cuts the text
 * while it is still encoded, percent_decode turns each piece into raw bytes, and utf8_lossy
 * repairs those bytes last, because one character may be spread over several escapes.
 */
#include "form_decode.hpp"

namespace quillmere::api {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        // The bound makes sure both digits exist before they are read: for a final "%4", i + 2
        // equals the size and the "%" is copied unchanged. "%41" gives 4 * 16 + 1 = 65, the letter
        // "A".
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        bytes.push_back(c);
    }
    return utf8_lossy(bytes);
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int needed = 0;
        // Limits for the next continuation byte. Some leads narrow them for the first one only, to
        // shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        } else {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        // j stops at the first byte not accepted, so E2 82 41 gives one replacement for the first
        // two bytes and then "A".
        std::size_t j = i + 1;
        bool valid = true;
        for (int seen = 0; seen < needed; ++seen, ++j) {
            if (j >= bytes.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[j]);
            if (next < lower || next > upper) {
                valid = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        if (valid)
            out.append(bytes.substr(i, j - i));
        else
            out.append(REPLACEMENT);
        i = j; // an offending byte is looked at again as a new lead
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty())
            continue;
        // An escaped "&" or "=" does not split, since decoding comes later. Without a "=", the
        // whole part is the key and the value is empty: "a=1&&b" gives ("a", "1") and ("b", "").
        const auto eq = part.find('=');
        const auto key = part.substr(0, eq);
        const auto value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        pairs.emplace_back(percent_decode(key), percent_decode(value));
    }
    return pairs;
}

} // namespace quillmere::api
