#pragma once

#include "io.hpp"

namespace quillmere::net {

/// Serves HTTP/1.x requests one after another on a connection whose first bytes, already read,
/// are in `buffer`, until the client closes, a request is malformed, or a time limit passes:
/// 60 s without a request, 30 s to complete a started one.
asio::awaitable<void> serve_http1(TlsStream& stream, beast::flat_buffer& buffer,
                                  ServeContext& context);

} // namespace quillmere::net
