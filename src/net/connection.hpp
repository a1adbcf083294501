#pragma once

#include "dispatch.hpp"
#include "runtime.hpp"
#include "tls_context.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quillmere::net {

/// What one open connection may hold outside the memory budget of runs: its TLS state with
/// OpenSSL's and Asio's record buffers, the HTTP/2 session and its buffers, and the coroutines
/// that serve it, with room to spare. Measured on an idle HTTP/2 connection, the dearer kind.
inline constexpr std::uint64_t CONNECTION_COST = std::uint64_t{160} * 1024;
/// What the program holds before any connection or run: its code, threads, TLS context and
/// session cache, the page's texts.
inline constexpr std::uint64_t PROGRAM_FOOTPRINT = std::uint64_t{12} * 1024 * 1024;
/// The fewest connections that the listener takes at once, however small the memory.
inline constexpr std::size_t MIN_CONNECTIONS = 8;

/// How many connections fit at once in `usable` bytes, of which `reserved` are kept for runs.
[[nodiscard]] std::size_t connections_that_fit(std::uint64_t usable,
                                               std::uint64_t reserved) noexcept;

/// The connections open at once, at most a capacity: the listener takes no more while all are
/// in use, and a connection that ends makes room. Shared by the accept thread and the I/O
/// threads.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t capacity) noexcept : capacity_{capacity} {}
    /// Waits until fewer than the capacity are open.
    void wait_for_room();
    /// Takes a place if one is free.
    [[nodiscard]] bool try_take() noexcept;
    void give_back() noexcept;

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const std::size_t capacity_;
    std::size_t open_ = 0;
};

/// Serves one accepted connection as a task of its own on the runtime: the TLS handshake within
/// 10 s of `accepted_at`, then HTTP/2 or HTTP/1.1 by the first bytes the client sends. `id`
/// names the connection to the handlers of its requests; each connection has its own. Its place
/// in `slots`, taken before, is given back when it ends.
void start_connection(boost::asio::ip::tcp::socket socket,
                      std::chrono::steady_clock::time_point accepted_at, const TlsContext& tls,
                      const Router& router, Runtime& runtime, std::uint64_t id,
                      ConnectionSlots& slots);

} // namespace quillmere::net
