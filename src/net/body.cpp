// Where bodies come from: static texts and rejections inline, computed answers as jobs on the
// blocking pool, event streams from a record source (see Doorbell).

#include "body.hpp"

#include <exception>
#include <new>

namespace quillmere::net {

Response unavailable(std::string_view reason) noexcept {
    return Response{.status = 503,
                    .headers = {{"content-type", TEXT_PLAIN}, {"retry-after", RETRY_AFTER_SECONDS}},
                    .body = reason};
}

Response unavailable_after(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return unavailable("not enough memory for this request");
    } catch (...) {
        return unavailable("the request could not be served");
    }
}

namespace {

Response guarded(const Handler& handler, const Request& request) noexcept {
    try {
        return handler(request);
    } catch (...) {
        return unavailable_after(std::current_exception());
    }
}

} // namespace

Response respond_now(const Dispatch& decision, const Request& request) noexcept {
    if (decision.action != Dispatch::Action::run)
        return refusal(decision.action);
    return guarded(decision.route->handler, request);
}

asio::awaitable<Response> respond_on_pool(ServeContext& context, const Dispatch& decision,
                                          Request request) {
    const Route& route = *decision.route;
    auto job = [&route, request = std::move(request)] { return guarded(route.handler, request); };
    co_return co_await run_blocking(context.runtime.blocking_pool(), std::move(job));
}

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
