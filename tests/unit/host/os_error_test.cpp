#include "host/os_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::host {
namespace {

TEST(WindowsErrorName, NamesTheCodesTheProgramMeets) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {10048, "WSAEADDRINUSE"},
        {10013, "WSAEACCES"},
        {10004, "WSAEINTR"},
        {10101, "WSAEDISCON"},
        {5, "ERROR_ACCESS_DENIED"},
        {2, "ERROR_FILE_NOT_FOUND"},
        {0, nullptr},
        {10000, nullptr},
        {10102, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* got = windows_error_name(c.code);
        if (c.name == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.name);
    }
}

TEST(DescribeOsError, IsOneLineWithTheCode) {
    // The system's own message text differs by system and language; its shape does not.
    for (const int code : {1, 13, 98, 10048}) {
        SCOPED_TRACE(code);
        const std::string text = describe_os_error(code);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const std::string code_part = " (os error " + std::to_string(code);
        const auto at = text.find(code_part);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, 0u);
        EXPECT_EQ(text.back(), ')');
    }
}

} // namespace
} // namespace quillmere::host
