#pragma once

#include "io.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace quillmere::net {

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
