#pragma once

#include <ctime>
#include <string_view>

namespace quillmere::net {

/// Formats a time as an IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
void format_http_date(std::time_t time, char (&out)[30]) noexcept;

/// The current date header value, formatted again only when the second changes. One per
/// connection; not shared between threads.
class HttpDateCache {
  public:
    [[nodiscard]] std::string_view now() noexcept;

  private:
    std::time_t second_ = -1;
    char text_[30] = {};
};

} // namespace quillmere::net
