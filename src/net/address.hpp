#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere::net {

/// Where the program serves, and the names its own pages are reached by: constants of the
/// program, named here once.
inline constexpr const char* LISTEN_ADDRESS = "127.0.0.1";
inline constexpr std::uint16_t LISTEN_PORT = 3000;
inline constexpr std::string_view LOCAL_HOST_NAME = "localhost";

} // namespace quillmere::net
