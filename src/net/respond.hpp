#pragma once

// Where a handler runs: inline, or as a job on the blocking pool that the serving coroutine
// awaits; and what a handler that fails is answered with.

#include "io.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <type_traits>

namespace quillmere::net {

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

} // namespace quillmere::net
