#pragma once

#include "io.hpp"

namespace quillmere::net {

/// Serves HTTP/1.x requests one after another on a connection whose first bytes, already read,
/// are in `buffer`, until the client closes, a request is malformed, or a time limit passes:
/// 60 s without a request, 30 s to complete a started one. `input_ended`: the client has sent
/// all it will (the requests in `buffer` are answered, then the connection ends).
asio::awaitable<void> serve_http1(TlsStream& stream, beast::flat_buffer& buffer, bool input_ended,
                                  ServeContext& context);

} // namespace quillmere::net
