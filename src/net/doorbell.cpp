#include "doorbell.hpp"

#include <boost/asio/post.hpp>

namespace quillmere::net {

Doorbell::Doorbell(const asio::any_io_executor& executor)
    : executor_{executor}, state_{std::make_shared<State>(executor)} {}

Task Doorbell::ringer() const {
    return [executor = executor_, weak = std::weak_ptr<State>{state_}] {
        asio::post(executor, [weak] {
            if (const auto state = weak.lock()) {
                state->rung = true;
                state->timer.cancel();
            }
        });
    };
}

// A steady timer's cancel() reports no error, so it never throws.
// NOLINTNEXTLINE(bugprone-exception-escape)
void Doorbell::ring() noexcept {
    state_->rung = true;
    state_->timer.cancel();
}

asio::awaitable<void> Doorbell::wait() {
    if (!state_->rung) {
        state_->timer.expires_at(asio::steady_timer::time_point::max());
        co_await state_->timer.async_wait(use_tuple);
    }
    state_->rung = false;
}

} // namespace quillmere::net
