#include "socket.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quillmere::host {

int bind_exclusively(NativeSocket socket) noexcept {
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

int wait_readable(NativeSocket socket) noexcept {
    pollfd readable{.fd = socket, .events = POLLIN, .revents = 0};
    return ::poll(&readable, 1, -1) < 0 ? errno : 0;
}

} // namespace quillmere::host
