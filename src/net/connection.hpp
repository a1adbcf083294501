#pragma once

#include "dispatch.hpp"
#include "runtime.hpp"
#include "tls_context.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace quillmere::net {

/// Counts the connections alive and gives memory back to the operating system after many of
/// them have ended (a flood of connections otherwise leaves the allocator's heap grown).
class ConnectionTally {
  public:
    explicit ConnectionTally(BlockingPool& pool) noexcept : pool_{pool} {}
    void opened() noexcept;
    void closed() noexcept;

  private:
    BlockingPool& pool_;
    std::atomic<std::size_t> alive_{0};
    std::atomic<std::size_t> ended_since_trim_{0};
    std::atomic<bool> trimming_{false};
};

/// Serves one accepted connection as a task of its own on the runtime: the TLS handshake within
/// 10 s of `accepted_at`, then HTTP/2 or HTTP/1.1 by the first bytes the client sends.
void start_connection(boost::asio::ip::tcp::socket socket,
                      std::chrono::steady_clock::time_point accepted_at, const TlsContext& tls,
                      const Router& router, Runtime& runtime, ConnectionTally& tally);

} // namespace quillmere::net
