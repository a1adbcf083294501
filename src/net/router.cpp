/*
 * Splits a request's target into path and query, and picks a route by scanning the table in order,
 * so the first of two equal paths wins.
 */
#include "router.hpp"

namespace quillmere::net {

std::string_view Request::path() const noexcept {
    const std::string_view view{target};
    if (view.empty() || view.front() != '/')
        return {};
    // Without a '?', find returns npos and substr keeps everything: "/a?b" and "/a" both give
    // "/a".
    return view.substr(0, view.find('?'));
}

std::string_view Request::query() const noexcept {
    const std::string_view view{target};
    const auto mark = view.find('?');
    return mark == std::string_view::npos ? std::string_view{} : view.substr(mark + 1);
}

Router::Router(std::vector<Route> routes, Route fallback)
    : routes_{std::move(routes)}, fallback_{std::move(fallback)} {}

const Route& Router::match(const Request& request) const noexcept {
    const auto path = request.path();
    if (!path.empty()) {
        for (const auto& route : routes_) {
            if (route.path == path)
                return route;
        }
    }
    // Reached also by targets without a leading '/', whose path is empty.
    return fallback_;
}

Response Router::method_not_allowed() {
    return Response{
        .status = 405, .headers = {{"allow", ALLOWED_METHODS}}, .body = std::string_view{}};
}

} // namespace quillmere::net
