#include "socket.hpp"

// linux/tcp.h has the fields of tcp_info that glibc's netinet/tcp.h lacks; nothing here brings
// the other one.
#include <cerrno>
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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

std::optional<std::uint64_t> bytes_acknowledged(NativeSocket socket) noexcept {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt; // an old kernel: what the socket took counts instead
    return info.tcpi_bytes_acked;
}

std::uint64_t bytes_unacknowledged(NativeSocket socket) noexcept {
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::uint64_t>(queued);
}

} // namespace quillmere::host
