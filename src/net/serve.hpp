#pragma once

// The connection's coroutines share these; only the serving translation units include it.

#include "http_date.hpp"
#include "router.hpp"
#include "runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace quillmere::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

/// Asio's TLS stream, not Beast's ssl_stream: the latter's write coalescing ends a gathered write
/// early (and reports success) when one of its buffers is used up exactly at a record boundary.
using TlsStream = asio::ssl::stream<beast::tcp_stream>;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds{10};
inline constexpr auto HTTP1_HEAD_TIMEOUT = std::chrono::seconds{30};
inline constexpr auto HTTP1_IDLE_TIMEOUT = std::chrono::seconds{60};
inline constexpr std::uint32_t HTTP1_HEADER_LIMIT = 16 * 1024;

/// What every protocol needs to answer requests on one connection.
struct ServeContext {
    const Router& router;
    Runtime& runtime;
    HttpDateCache dates;
};

/// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor with the
/// result. Cancellation is not supported: the job always runs to its end.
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

/// Answers one request by the route table: 405 for other methods, else the route's handler,
/// inline or on the blocking pool.
asio::awaitable<Response> answer(ServeContext& context, Request request);

/// The length of a body known in advance; none for an event stream.
[[nodiscard]] std::optional<std::size_t> known_length(const Body& body) noexcept;
/// The text of a fixed body.
[[nodiscard]] std::string_view fixed_text(const Body& body) noexcept;

asio::awaitable<void> serve_http1(TlsStream& stream, beast::flat_buffer& buffer,
                                  ServeContext& context);
asio::awaitable<void> serve_http2(TlsStream& stream, std::span<const std::uint8_t> received,
                                  ServeContext& context);

} // namespace quillmere::net
