#include "http_date.hpp"

#include <cstring>

namespace quillmere::net {

void format_http_date(std::time_t time, char (&out)[30]) noexcept {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&time, &utc);
    const auto two = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    std::memcpy(out, "Ddd, 00 Mmm 0000 00:00:00 GMT", 30);
    std::memcpy(out, DAYS[utc.tm_wday], 3);
    two(out + 5, utc.tm_mday);
    std::memcpy(out + 8, MONTHS[utc.tm_mon], 3);
    const int year = utc.tm_year + 1900;
    two(out + 12, year / 100);
    two(out + 14, year % 100);
    two(out + 17, utc.tm_hour);
    two(out + 20, utc.tm_min);
    two(out + 23, utc.tm_sec);
}

std::string_view HttpDateCache::now() noexcept {
    const std::time_t current = std::time(nullptr);
    if (current != second_) {
        second_ = current;
        format_http_date(current, text_);
    }
    return {text_, 29};
}

} // namespace quillmere::net
