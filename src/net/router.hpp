#pragma once

#include "message.hpp"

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

    /// The 405 answer for methods other than GET and HEAD: empty body, allow header, no handler.
    [[nodiscard]] static Response method_not_allowed();

  private:
    std::vector<Route> routes_;
    Route fallback_;
};

} // namespace quillmere::net
