#include "dispatch.hpp"

#include "address.hpp"

#include <algorithm>
#include <charconv>

namespace quillmere::net {

namespace {

struct TargetParts {
    std::string_view path;
    std::string_view query;
    bool absolute = false; ///< absolute-form: an empty path is "/"
};

bool is_scheme(std::string_view text) noexcept {
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    });
}

/// Path and query of an origin-form target ("/path?query") or of an absolute-form one
/// ("https://host/path?query"), as views of `target`. Any other target has neither.
TargetParts split_target(std::string_view target) noexcept {
    std::string_view origin;
    bool absolute = false;
    if (!target.empty() && target.front() == '/') {
        origin = target;
    } else {
        const auto scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos || !is_scheme(target.substr(0, scheme_end)))
            return {};
        const auto rest = target.substr(scheme_end + 3);
        const auto path_start = rest.find_first_of("/?");
        origin =
            path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
        absolute = true;
    }
    const auto mark = origin.find('?');
    return {origin.substr(0, mark),
            mark == std::string_view::npos ? std::string_view{} : origin.substr(mark + 1),
            absolute};
}

/// A browser marks a request from this page itself "same-origin", and one the user typed or
/// bookmarked "none"; every other mark ("same-site": another port of this host, "cross-site", or
/// any later value) comes from a page that is not ours.
/// Whether `origin` is one of this program's own pages: https, its address or the local host
/// name, and its port.
bool own_origin(std::string_view origin) noexcept {
    constexpr std::string_view SCHEME = "https://";
    if (!origin.starts_with(SCHEME))
        return false;
    origin.remove_prefix(SCHEME.size());
    const auto colon = origin.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const auto host = origin.substr(0, colon);
    const auto port = origin.substr(colon + 1);
    char digits[8];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), LISTEN_PORT).ptr;
    return (host == LISTEN_ADDRESS || host == LOCAL_HOST_NAME) &&
           port == std::string_view{digits, static_cast<std::size_t>(end - digits)};
}

bool from_other_site(const Request& request) noexcept {
    const auto& site = request.sec_fetch_site;
    if (!site.empty() && site != "same-origin" && site != "none")
        return true;
    return !request.origin.empty() && !own_origin(request.origin);
}

} // namespace

RequestTarget::RequestTarget(std::string text) noexcept : text_{std::move(text)} {
    const auto parts = split_target(text_);
    const auto at = [this](std::string_view part) {
        return part.empty() ? 0 : static_cast<std::size_t>(part.data() - text_.data());
    };
    path_at_ = at(parts.path);
    path_size_ = parts.path.size();
    query_at_ = at(parts.query);
    query_size_ = parts.query.size();
    root_ = parts.absolute && parts.path.empty();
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
    return fallback_;
}

Dispatch dispatch(const Router& router, const Request& request) noexcept {
    if (request.method == Method::other)
        return {Dispatch::Action::method_not_allowed, nullptr};
    const Route& route = router.match(request);
    if (route.callers == Callers::same_origin && from_other_site(request))
        return {Dispatch::Action::cross_site, nullptr};
    const bool small =
        route.run_on == RunOn::blocking_pool && route.small != nullptr && route.small(request);
    return {Dispatch::Action::run, &route, small};
}

Response refusal(Dispatch::Action action) noexcept {
    if (action == Dispatch::Action::cross_site)
        return Response{.status = 403,
                        .headers = {{"content-type", TEXT_PLAIN}},
                        .body = std::string_view{"requests from pages of other sites are refused"}};
    return Response{.status = 405, .headers = {{"allow", ALLOWED_METHODS}}};
}

} // namespace quillmere::net
