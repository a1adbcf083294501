#include "http_date.hpp"

#include <chrono>
#include <cstring>

namespace quillmere::net {

void format_http_date(std::time_t time, char (&out)[30]) noexcept {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The civil calendar of <chrono>: the same on every system, with no time zone data.
    using namespace std::chrono;
    const sys_seconds moment{seconds{time}};
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss clock{moment - day};
    const auto two = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    std::memcpy(out, "Ddd, 00 Mmm 0000 00:00:00 GMT", 30);
    std::memcpy(out, DAYS[weekday{day}.c_encoding()], 3);
    two(out + 5, static_cast<int>(static_cast<unsigned>(date.day())));
    std::memcpy(out + 8, MONTHS[static_cast<unsigned>(date.month()) - 1], 3);
    const int year = static_cast<int>(date.year());
    two(out + 12, year / 100);
    two(out + 14, year % 100);
    two(out + 17, static_cast<int>(clock.hours().count()));
    two(out + 20, static_cast<int>(clock.minutes().count()));
    two(out + 23, static_cast<int>(clock.seconds().count()));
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
