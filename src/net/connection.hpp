#pragma once

#include "dispatch.hpp"
#include "runtime.hpp"
#include "tls_context.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

namespace quillmere::net {

/// Serves one accepted connection as a task of its own on the runtime: the TLS handshake within
/// 10 s of `accepted_at`, then HTTP/2 or HTTP/1.1 by the first bytes the client sends. `id`
/// names the connection to the handlers of its requests; each connection has its own.
void start_connection(boost::asio::ip::tcp::socket socket,
                      std::chrono::steady_clock::time_point accepted_at, const TlsContext& tls,
                      const Router& router, Runtime& runtime, std::uint64_t id);

} // namespace quillmere::net
