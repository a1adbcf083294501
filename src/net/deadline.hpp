#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace quillmere::net {

/// The time limits of a connection's phases, each armed once when its phase starts: no trickle of
/// bytes pushes one back. The handshake counts from the accept, a request head from its first
/// byte, a request body from its head; a connection waits this long for a request (HTTP/1.1) or
/// for a stream (HTTP/2), and an answer must make some progress this often.
inline constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds{10};
inline constexpr auto HTTP1_HEAD_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto HTTP1_BODY_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto IDLE_TIMEOUT = std::chrono::seconds{60};
inline constexpr auto WRITE_PROGRESS_TIMEOUT = std::chrono::seconds{60};

/// The time limit of a connection's current phase. One timer watches it and is set again only
/// when it fires, so moving the deadline, as every request and every piece of an answer does,
/// costs a clock reading and no timer operation. When the deadline passes while it is armed, the
/// socket is closed, which ends the operation in progress.
class Deadline {
  public:
    using clock = std::chrono::steady_clock;

    Deadline(boost::asio::ip::tcp::socket& socket, clock::time_point first);
    void arm_at(clock::time_point deadline);
    void arm_after(clock::duration limit) { arm_at(clock::now() + limit); }
    /// No limit until armed again (while an answer is computed or written).
    void disarm() noexcept { armed_ = false; }
    /// Watches until the socket is closed for a passed deadline, or the wait is cancelled.
    boost::asio::awaitable<void> watch();

  private:
    boost::asio::ip::tcp::socket& socket_;
    boost::asio::steady_timer timer_;
    clock::time_point deadline_;
    bool armed_ = true;
};

} // namespace quillmere::net
