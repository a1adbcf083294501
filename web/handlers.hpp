#pragma once

#include "net/message.hpp"

#include <string_view>

namespace quillmere::web {

/// Status 200 with a static body and exactly one content-type header. Every byte of
/// `content_type` must be a tab or 0x20..0x7E; anything else is a programming error that stops
/// the request (std::invalid_argument), never the program.
[[nodiscard]] net::Response text_response(std::string_view body, std::string_view content_type);

/// The page, for "/" and for every path without a route.
[[nodiscard]] net::Response index(const net::Request& request);
[[nodiscard]] net::Response styles(const net::Request& request);
[[nodiscard]] net::Response app_js(const net::Request& request);

} // namespace quillmere::web
