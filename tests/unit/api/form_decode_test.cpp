#include "api/form_decode.hpp"

#include <gtest/gtest.h>

namespace quillmere::api {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DecodeForm, SplitsAndDecodesLikeBrowsers) {
    const std::pair<std::string_view, Pairs> cases[] = {
        {"", {}},
        {"&&a=1&&", {{"a", "1"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%61%3D=%2B%26", {{"a=", "+&"}}},
        {"a=%ZZ&b=%4&c=%", {{"a", "%ZZ"}, {"b", "%4"}, {"c", "%"}}},
        {"k=%e2%80%a2", {{"k", "\xE2\x80\xA2"}}},
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
    };
    for (const auto& [query, pairs] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(decode_form(query), pairs);
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string_view, std::string> cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80", r},
        {"\xC3", r},
        {"\xC0\xAF", r + r},         // overlong lead byte
        {"\xE0\x80\x80", r + r + r}, // E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r}, // surrogate
        {"\xE2\x82", r},             // truncated sequence
        {"\xE2\x82x", r + "x"},
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xF0\x9F\x98", r},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string{bytes}));
        EXPECT_EQ(utf8_lossy(bytes), expected);
    }
}

} // namespace
} // namespace quillmere::api
