#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::api {

/// application/x-www-form-urlencoded parsing by the WHATWG URL rules: split at "&" skipping empty
/// parts, split each at its first "=", "+" to space, percent escapes decoded (a "%" without two hex
/// digits stays as it is), and bytes that are not valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

/// Replaces every maximal invalid UTF-8 subsequence with U+FFFD, as the WHATWG decoder does.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

} // namespace quillmere::api
