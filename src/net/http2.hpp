#pragma once

#include "io.hpp"

#include <cstdint>
#include <span>

namespace quillmere::net {

/// Serves an HTTP/2 connection whose first bytes, already read (the preface at least), are
/// `received`. Each stream is a task of its own on the connection's I/O thread. A connection
/// without open streams for 60 s is sent GOAWAY and closed.
asio::awaitable<void> serve_http2(TlsStream& stream, std::span<const std::uint8_t> received,
                                  ServeContext& context);

} // namespace quillmere::net
