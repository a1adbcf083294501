#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::net {

/// Bytes written into the TCP socket `handle` that its peer has acknowledged, where the system
/// says (Linux: TCP_INFO); none elsewhere, where the caller counts what the socket took.
[[nodiscard]] std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t handle) noexcept;

} // namespace quillmere::net
