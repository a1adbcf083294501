#pragma once

#include "address.hpp"
#include "dispatch.hpp"
#include "runtime.hpp"
#include "tls_context.hpp"

#include <boost/system/result.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace quillmere::net {

inline constexpr int LISTEN_BACKLOG = 128;

struct ListenerState;

/// A bound, listening TCP socket. Its bind is exclusive (host::bind_exclusively): connections of
/// an earlier run left in TIME_WAIT do not block a restart; a second live listener still fails.
class Listener {
  public:
    /// Creates, binds and listens. The error is one line, e.g. "cannot listen on
    /// 127.0.0.1:3000: Address already in use (os error 98, EADDRINUSE)".
    [[nodiscard]] static boost::system::result<Listener, std::string> open(const char* address,
                                                                           std::uint16_t port);
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    /// Accepts for ever on the calling thread, taking every pending connection at each wake-up;
    /// every connection becomes a task on the runtime. At most `max_connections` are open at
    /// once: while that many are, the listener takes none (they wait in its backlog) until one
    /// ends. A failed accept is retried after 50 ms.
    [[noreturn]] void accept_forever(Runtime& runtime, const TlsContext& tls, const Router& router,
                                     std::size_t max_connections);

  private:
    explicit Listener(std::unique_ptr<ListenerState> state) noexcept;

    std::unique_ptr<ListenerState> state_;
};

/// "<message> (os error <code>, <name>)" for an error code of the system.
[[nodiscard]] std::string describe_os_error(int code);

} // namespace quillmere::net
