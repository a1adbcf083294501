#include "socket_sent.hpp"

// linux/tcp.h has the fields of tcp_info that glibc's netinet/tcp.h lacks; this file includes
// nothing else that would bring the other one.
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillmere::net {

std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t handle) noexcept {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt; // an old kernel: what the socket took counts instead
    return info.tcpi_bytes_acked;
}

} // namespace quillmere::net
