#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere::net {

/// The HTTP/2 client connection preface.
inline constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class PrefaceMatch { yes, no, need_more };

/// Whether the first bytes of a connection are the HTTP/2 preface: `no` as soon as a byte differs.
[[nodiscard]] PrefaceMatch classify_preface(std::span<const std::uint8_t> received) noexcept;

} // namespace quillmere::net
