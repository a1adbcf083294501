#include "socket_sent.hpp"

namespace quillmere::net {

// Windows keeps no cheap count of acknowledged bytes: what the socket took counts instead.
std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t /*handle*/) noexcept {
    return std::nullopt;
}

} // namespace quillmere::net
