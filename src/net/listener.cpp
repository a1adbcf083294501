#include "listener.hpp"

#include "connection.hpp"
#include "host/os_error.hpp"
#include "host/socket.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

namespace quillmere::net {

namespace {

using tcp = boost::asio::ip::tcp;
namespace asio = boost::asio;

constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds{50};

} // namespace

struct ListenerState {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

Listener::Listener(std::unique_ptr<ListenerState> state) noexcept : state_{std::move(state)} {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::string describe_os_error(int code) { return host::describe_os_error(code); }

boost::system::result<Listener, std::string> Listener::open(const char* address,
                                                            std::uint16_t port) {
    auto state = std::make_unique<ListenerState>();
    const auto where =
        std::string{"cannot listen on "} + address + ":" + std::to_string(port) + ": ";
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec)
        return where + ec.message();
    const tcp::endpoint endpoint{ip, port};
    // Opened, bound and listened by hand: the backlog is ours, and the bind is exclusive (a
    // second instance fails) without an earlier run's connections in TIME_WAIT blocking it.
    auto& acceptor = state->acceptor;
    if (acceptor.open(endpoint.protocol(), ec); !ec) {
        if (const int code = host::bind_exclusively(acceptor.native_handle()))
            ec.assign(code, boost::system::system_category());
    }
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(LISTEN_BACKLOG, ec);
    if (!ec)
        acceptor.non_blocking(true, ec);
    if (ec) {
        if (ec.category() == boost::system::system_category())
            return where + describe_os_error(ec.value());
        return where + ec.message();
    }
    return Listener{std::move(state)};
}

void Listener::accept_forever(Runtime& runtime, const TlsContext& tls, const Router& router,
                              std::size_t max_connections) {
    auto& acceptor = state_->acceptor;
    ConnectionSlots slots{max_connections};
    std::uint64_t next_id = 1;
    for (;;) {
        slots.wait_for_room();
        // Asio's own wait would not block on a socket set to non-blocking mode.
        boost::system::error_code ec;
        if (const int code = host::wait_readable(acceptor.native_handle()))
            ec.assign(code, boost::system::system_category());
        // Every connection that is pending now, then wait again.
        while (!ec && slots.try_take()) {
            tcp::socket socket{runtime.next_io()};
            acceptor.accept(socket, ec);
            if (ec) {
                slots.give_back();
                break;
            }
            start_connection(std::move(socket), std::chrono::steady_clock::now(), tls, router,
                             runtime, next_id++, slots);
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
            std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
    }
}

} // namespace quillmere::net
