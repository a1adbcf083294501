#include "socket.hpp"

#include <winsock2.h>

namespace quillmere::host {

int bind_exclusively(NativeSocket socket) noexcept {
    const BOOL on = TRUE;
    const int set = ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                 reinterpret_cast<const char*>(&on), sizeof on);
    return set == 0 ? 0 : ::WSAGetLastError();
}

int wait_readable(NativeSocket socket) noexcept {
    WSAPOLLFD readable{};
    readable.fd = static_cast<SOCKET>(socket);
    readable.events = POLLRDNORM;
    return ::WSAPoll(&readable, 1, -1) == SOCKET_ERROR ? ::WSAGetLastError() : 0;
}

// Windows keeps no cheap count of acknowledged bytes: what the socket took counts instead.
std::optional<std::uint64_t> bytes_acknowledged(NativeSocket /*socket*/) noexcept {
    return std::nullopt;
}

std::uint64_t bytes_unacknowledged(NativeSocket /*socket*/) noexcept { return 0; }

} // namespace quillmere::host
