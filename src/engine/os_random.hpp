#pragma once

#include <cstdint>
#include <span>

namespace quillmere::engine {

/// Fills `out` from the operating system's cryptographic random source in a single request.
/// The result is not examined: a failed request leaves `out` as it was.
void fill_os_random(std::span<std::uint8_t> out) noexcept;

} // namespace quillmere::engine
