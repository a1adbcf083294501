#pragma once

// Where bodies come from: the answers of handlers that run inline or as jobs on the blocking pool,
// and the wake-up of a body that waits for its record source.

#include "io.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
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

/// A wake-up for a coroutine that waits on a record source and on other events at once. `ring`
/// may be called from any thread, also after the waiter has gone; the waiter sees it at its next
/// `wait`, which also ends when the awaiting operation is cancelled.
class Doorbell {
  public:
    explicit Doorbell(const asio::any_io_executor& executor);
    /// A task that rings this doorbell from another thread (through the executor).
    [[nodiscard]] Task ringer() const;
    /// Rings it now; call only on the waiter's executor.
    // A steady timer's cancel() reports no error, so it never throws.
    // NOLINTNEXTLINE(bugprone-exception-escape)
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
