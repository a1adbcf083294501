#pragma once

// What the serving coroutines share; only the serving translation units include it.

#include "deadline.hpp"
#include "dispatch.hpp"
#include "http_date.hpp"
#include "runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>

namespace quillmere::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

/// Asio's TLS stream over a plain socket. Not Beast's ssl_stream: its write coalescing ends a
/// gathered write early (and reports success) when one of its buffers is used up exactly at a
/// record boundary. Time limits are the connection's Deadline, not a timer per operation.
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

/// What every protocol needs to answer requests on one connection.
struct ServeContext {
    const Router& router;
    Runtime& runtime;
    HttpDateCache dates;
    Deadline& deadline;
    std::uint64_t connection; ///< this connection's id, given to its requests
};

} // namespace quillmere::net
