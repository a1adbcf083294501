#pragma once

// What the serving coroutines share; only the serving translation units include it.

#include "dispatch.hpp"
#include "http_date.hpp"
#include "runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace quillmere::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

/// Asio's TLS stream over a plain socket. Not Beast's ssl_stream: its write coalescing ends a
/// gathered write early (and reports success) when one of its buffers is used up exactly at a
/// record boundary. Time limits are the connection's Deadline, not a timer per operation.
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

/// The time limits of a connection's phases, each armed once when its phase starts: no trickle of
/// bytes pushes one back. The handshake counts from the accept, a request head from its first
/// byte, a request body from its head; a connection waits this long for a request (HTTP/1.1) or
/// for a stream (HTTP/2), and an answer must make some progress this often.
inline constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds{10};
inline constexpr auto HTTP1_HEAD_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto HTTP1_BODY_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto IDLE_TIMEOUT = std::chrono::seconds{60};
inline constexpr auto WRITE_PROGRESS_TIMEOUT = std::chrono::seconds{60};

/// The time limit of a connection's reads. One timer watches it and is set again only when it
/// fires, so moving the deadline, as every request does, costs a clock reading and no timer
/// operation. When the deadline passes while it is armed, the socket is closed, which ends the
/// operation in progress.
class Deadline {
  public:
    using clock = std::chrono::steady_clock;

    Deadline(asio::ip::tcp::socket& socket, clock::time_point first);
    void arm_at(clock::time_point deadline);
    void arm_after(clock::duration limit) { arm_at(clock::now() + limit); }
    /// No limit until armed again (while an answer is computed or written).
    void disarm() noexcept { armed_ = false; }
    /// Watches until the socket is closed for a passed deadline, or the wait is cancelled.
    asio::awaitable<void> watch();

  private:
    asio::ip::tcp::socket& socket_;
    asio::steady_timer timer_;
    clock::time_point deadline_;
    bool armed_ = true;
};

/// What every protocol needs to answer requests on one connection.
struct ServeContext {
    const Router& router;
    Runtime& runtime;
    HttpDateCache dates;
    Deadline& deadline;
    std::uint64_t connection; ///< this connection's id, given to its requests
};

/// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor with the
/// result. The job always runs to its end; it watches the request's stop token itself.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    auto executor = co_await asio::this_coro::executor;
    auto initiate = [&pool, executor](auto handler, F job) {
        pool.submit([handler = std::move(handler), job = std::move(job), executor]() mutable {
            R result = job();
            auto target = asio::get_associated_executor(handler, executor);
            asio::post(target,
                       [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                       });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        std::move(initiate), asio::use_awaitable, std::move(fn));
}

/// The answer of a request whose handler runs inline (or that is refused), at once.
[[nodiscard]] Response respond_now(const Dispatch& decision, const Request& request) noexcept;

/// The answer of a request whose handler runs as a job on the blocking pool.
asio::awaitable<Response> respond_on_pool(ServeContext& context, const Dispatch& decision,
                                          Request request);

/// A wake-up for a coroutine that waits on a record source and on other events at once. `ring`
/// may be called from any thread, also after the waiter has gone; the waiter sees it at its next
/// `wait`, which also ends when the awaiting operation is cancelled.
class Doorbell {
  public:
    explicit Doorbell(const asio::any_io_executor& executor);
    /// A task that rings this doorbell from another thread (through the executor).
    [[nodiscard]] Task ringer() const;
    /// Rings it now; call only on the waiter's executor.
    void ring() noexcept;
    asio::awaitable<void> wait();

  private:
    struct State {
        explicit State(const asio::any_io_executor& executor)
            : timer{executor, asio::steady_timer::time_point::max()} {}
        asio::steady_timer timer;
        bool rung = false;
    };
    asio::any_io_executor executor_;
    std::shared_ptr<State> state_; // shared with ringers that may outlive the waiter
};

} // namespace quillmere::net
