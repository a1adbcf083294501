/*
 * Produces the response to a request, either inline or as a job on the blocking pool. Both ways
 * call the handler through guarded, which turns anything it throws into a 503 whose text tells
 * lack of memory from other failures.
 */
#include "respond.hpp"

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
        // Rethrowing recovers the exception's type for the catch clauses; failure must not be
        // null.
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
    // Any action but run is answered here, before route is dereferenced.
    if (decision.action != Dispatch::Action::run)
        return refusal(decision.action);
    return guarded(decision.route->handler, request);
}

asio::awaitable<Response> respond_on_pool(ServeContext& context, const Dispatch& decision,
                                          Request request) {
    const Route& route = *decision.route;
    // The job owns the request but only refers to the route, which must outlive it.
    auto job = [&route, request = std::move(request)] { return guarded(route.handler, request); };
    co_return co_await run_blocking(context.runtime.blocking_pool(), std::move(job));
}

} // namespace quillmere::net
