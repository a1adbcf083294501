#include "net/http_date.hpp"

#include <gtest/gtest.h>

namespace quillmere::net {
namespace {

TEST(FormatHttpDate, WritesImfFixdate) {
    const std::pair<std::time_t, std::string_view> cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
    };
    for (const auto& [time, text] : cases) {
        char out[30];
        format_http_date(time, out);
        EXPECT_EQ(std::string_view(out, 29), text);
    }
    HttpDateCache cache;
    EXPECT_EQ(cache.now().size(), 29u);
    EXPECT_TRUE(cache.now().ends_with(" GMT"));
}

} // namespace
} // namespace quillmere::net
