#pragma once

#include "message.hpp"

#include <string_view>
#include <vector>

namespace quillmere::net {

inline constexpr std::string_view ALLOWED_METHODS = "GET,HEAD";

/// The route table: exact, case-sensitive paths, GET and HEAD only, and a fallback route for
/// every other path and for targets that are not a path. Read-only once built.
class Router {
  public:
    Router(std::vector<Route> routes, Route fallback);

    /// The route for the request's path (query ignored), or the fallback.
    [[nodiscard]] const Route& match(const Request& request) const noexcept;

  private:
    std::vector<Route> routes_;
    Route fallback_;
};

/// What happens to one request, decided once before anything runs.
struct Dispatch {
    enum class Action {
        method_not_allowed, ///< 405 with allow, no handler runs
        cross_site,         ///< 403: a browser sent it from a page of another site
        run,                ///< the route's handler runs where the route says
    } action = Action::run;
    const Route* route = nullptr; ///< for `run`
    bool small = false;           ///< the route's `small` said yes: the handler runs inline

    [[nodiscard]] bool on_blocking_pool() const noexcept {
        return action == Action::run && route->run_on == RunOn::blocking_pool && !small;
    }
};

/// Other methods are refused first; then a same-origin route refuses a request that a browser
/// marks as coming from a page other than ours (Sec-Fetch-Site other than "same-origin" or
/// "none", or an Origin that is not one of ours). Clients that send neither header are not
/// affected.
[[nodiscard]] Dispatch dispatch(const Router& router, const Request& request) noexcept;

/// The answer for a refused request: 405 (empty body, allow header) or 403 (one line of text).
[[nodiscard]] Response refusal(Dispatch::Action action) noexcept;

} // namespace quillmere::net
