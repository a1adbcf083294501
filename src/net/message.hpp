#pragma once

#include "channel.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::net {

enum class Method { get, head, other };

/// Methods are case-sensitive: "get" is an extension method, not GET.
[[nodiscard]] constexpr Method method_from_name(std::string_view name) noexcept {
    return name == "GET" ? Method::get : name == "HEAD" ? Method::head : Method::other;
}

/// One request as every handler sees it, whatever the HTTP version.
struct Request {
    Method method = Method::get;
    std::string target; ///< as received: "/path?query", "https://host/path?query", "*", ...
    /// Fires when the client goes away or resets the stream while the handler runs.
    std::stop_token stop;

    /// The path: the target up to its first "?" (after the authority for an absolute-form
    /// target), or empty when the target is not a path.
    [[nodiscard]] std::string_view path() const noexcept;
    /// What follows the first "?" of the target; empty when there is none.
    [[nodiscard]] std::string_view query() const noexcept;
};

/// A header whose name and value are static texts (names in lower case).
struct Header {
    std::string_view name;
    std::string_view value;
};

/// A body without a length given in advance: the receiving end of a record channel. Each record
/// becomes one piece of the body, in order; the body ends when the sender is gone.
struct EventStream {
    RecordReceiver records;
};

using Body = std::variant<std::string_view, // static text, never copied
                          std::string,      // JSON, rejection text
                          EventStream>;

struct Response {
    unsigned status = 200;
    std::vector<Header> headers; ///< the serving layer adds date and content-length
    Body body = std::string_view{};
};

using Handler = std::function<Response(const Request&)>;

/// Where a route's handler runs: inline on the worker thread that serves the connection, or as a
/// job on the blocking pool that the serving layer awaits (long CPU work).
enum class RunOn { worker, blocking_pool };

struct Route {
    std::string_view path;
    Handler handler;
    RunOn run_on = RunOn::worker;
};

} // namespace quillmere::net
