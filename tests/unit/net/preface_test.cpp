#include "net/preface.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::net {
namespace {

TEST(ClassifyPreface, DecidesAsSoonAsTheBytesAllow) {
    const std::string preface{HTTP2_PREFACE};
    const std::pair<std::string, PrefaceMatch> cases[] = {
        {"", PrefaceMatch::need_more},
        {"P", PrefaceMatch::need_more},
        {preface.substr(0, 23), PrefaceMatch::need_more},
        {preface, PrefaceMatch::yes},
        {preface + "\x00\x00\x12\x04", PrefaceMatch::yes},
        {"G", PrefaceMatch::no},
        {"GET / HTTP/1.1\r\n", PrefaceMatch::no},
        {"PRI * HTTP/1.1", PrefaceMatch::no},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\r", PrefaceMatch::no},
    };
    for (const auto& [bytes, match] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(
            classify_preface({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
            match);
    }
}

} // namespace
} // namespace quillmere::net
