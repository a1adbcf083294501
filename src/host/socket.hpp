#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::host {

/// A socket as the system names it (what Asio's native_handle() returns).
#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

/// Asks, before bind, that no other socket may bind the address while this one holds it, and
/// that an earlier run's connections left in TIME_WAIT do not block the bind. Linux:
/// SO_REUSEADDR, which still refuses a second live listener (never SO_REUSEPORT, which would
/// share the port); Windows: SO_EXCLUSIVEADDRUSE (never SO_REUSEADDR, which there lets another
/// program take a port in use). Returns 0, or the system's error code.
[[nodiscard]] int bind_exclusively(NativeSocket socket) noexcept;

/// Waits, without a time limit, until `socket` is readable (a listener: a connection is pending).
/// Returns 0, or the system's error code.
[[nodiscard]] int wait_readable(NativeSocket socket) noexcept;

/// Bytes written into the TCP socket `socket` that its peer has acknowledged, where the system
/// keeps the count cheaply (Linux: TCP_INFO); none elsewhere (Windows), where the caller counts
/// what the socket took instead.
[[nodiscard]] std::optional<std::uint64_t> bytes_acknowledged(NativeSocket socket) noexcept;

/// Bytes written into `socket` that its peer has not acknowledged yet (Linux: SIOCOUTQ); 0
/// where the system does not say cheaply (Windows: what the socket took counts as gone).
[[nodiscard]] std::uint64_t bytes_unacknowledged(NativeSocket socket) noexcept;

} // namespace quillmere::host
