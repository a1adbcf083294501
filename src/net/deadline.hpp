#pragma once

#include "progress_floor.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>

namespace quillmere::net {

/// The time limits of a connection's phases, each armed once when its phase starts: no trickle of
/// bytes pushes one back. The handshake counts from the accept, a request head from its first
/// byte, a request body from its head; a connection waits this long for a request (HTTP/1.1) or
/// for a stream (HTTP/2). What is written is held to a floor rate instead (ProgressFloor).
inline constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds{10};
inline constexpr auto HTTP1_HEAD_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto HTTP1_BODY_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto IDLE_TIMEOUT = std::chrono::seconds{60};

/// How many bytes written into a connection's socket have reached its client: those the peer
/// acknowledged where the system says, else those the socket took.
class SentMeter {
  public:
    explicit SentMeter(boost::asio::ip::tcp::socket& socket) noexcept : socket_{socket} {}
    [[nodiscard]] std::uint64_t through() const noexcept;
    /// Whether bytes written still wait in the system to reach the client.
    [[nodiscard]] bool draining() const noexcept;
    /// The socket took `n` more bytes.
    void took(std::size_t n) noexcept { taken_ += n; }

  private:
    boost::asio::ip::tcp::socket& socket_;
    std::uint64_t taken_ = 0;
};

/// asio::async_write's completion condition, which runs before every piece that the socket is to
/// take: tells `meter` what the socket took. `counted` starts at 0 for each write.
struct CountTaken {
    SentMeter& meter;
    std::size_t& counted;
    std::size_t operator()(const boost::system::error_code& ec, std::size_t transferred) const {
        meter.took(transferred - counted);
        counted = transferred;
        return boost::asio::transfer_all()(ec, transferred);
    }
};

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
    /// While a write waits to go out: `floor` is told, once a second, what `meter` says got
    /// through since `base`, and the socket is closed once the client is too slow.
    void hold_to(ProgressFloor& floor, const SentMeter& meter, std::uint64_t base);
    /// Waits for a request: `limit` counts from when what was written has all reached the
    /// client; until then `floor` holds it as while a write waits (an answer's last bytes still
    /// in the system's buffers are still its answer).
    void arm_idle_after_drain(clock::duration limit, ProgressFloor& floor, const SentMeter& meter,
                              std::uint64_t base);
    /// No limit until armed again (while an answer is computed or between its writes).
    void disarm() noexcept {
        armed_ = false;
        floor_ = nullptr;
    }
    /// Watches until the socket is closed for a passed deadline, or the wait is cancelled.
    boost::asio::awaitable<void> watch();

  private:
    boost::asio::ip::tcp::socket& socket_;
    boost::asio::steady_timer timer_;
    clock::time_point deadline_;
    bool armed_ = true;
    ProgressFloor* floor_ = nullptr; ///< while hold_to or arm_idle_after_drain
    clock::duration idle_after_{};   ///< arm_idle_after_drain's limit, while it drains
    const SentMeter* meter_ = nullptr;
    std::uint64_t base_ = 0;
};

} // namespace quillmere::net
