#include "server.hpp"

#include "preface.hpp"
#include "serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/ssl.h>

#include <cstring>
#include <exception>
#include <thread>

namespace quillmere::net {

namespace {

using tcp = asio::ip::tcp;
using std::chrono::steady_clock;

constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds{50};

/// Reads until the bytes either are the HTTP/2 preface or differ from it, or the stream ends.
asio::awaitable<PrefaceMatch> sniff_preface(TlsStream& stream, beast::flat_buffer& buffer) {
    for (;;) {
        const auto data = buffer.data();
        const auto match =
            classify_preface({static_cast<const std::uint8_t*>(data.data()), data.size()});
        if (match != PrefaceMatch::need_more)
            co_return match;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        if (ec)
            co_return PrefaceMatch::no; // fewer than 24 bytes: HTTP/1.1 gets what was read
        buffer.commit(n);
    }
}

asio::awaitable<void> serve_connection(tcp::socket socket, steady_clock::time_point accepted_at,
                                       const TlsContext& tls, const Router& router,
                                       Runtime& runtime) {
    TlsStream stream{std::move(socket), tls.native()};
    beast::get_lowest_layer(stream).expires_at(accepted_at + HANDSHAKE_TIMEOUT);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec)
        co_return; // failed or late handshake: the connection just closes

    ServeContext context{router, runtime, {}};
    beast::flat_buffer buffer;
    beast::get_lowest_layer(stream).expires_at(steady_clock::now() + HTTP1_IDLE_TIMEOUT);
    const PrefaceMatch match = co_await sniff_preface(stream, buffer);
    beast::get_lowest_layer(stream).expires_never();
    if (match == PrefaceMatch::yes) {
        const auto data = buffer.data();
        co_await serve_http2(stream, {static_cast<const std::uint8_t*>(data.data()), data.size()},
                             context);
    } else {
        co_await serve_http1(stream, buffer, context);
    }
    // OpenSSL drops a session from the resumption cache when its connection is freed without a
    // shutdown; a connection that ends after a full handshake leaves its session resumable.
    SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

void run_connection(tcp::socket socket, const TlsContext& tls, const Router& router,
                    Runtime& runtime) {
    const auto accepted_at = steady_clock::now();
    // Events and small answers go out at once instead of waiting for the peer's delayed ACK.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), accepted_at, tls, router, runtime),
                   [](const std::exception_ptr&) {}); // a failing connection only ends itself
}

} // namespace

std::optional<std::size_t> known_length(const Body& body) noexcept {
    if (std::holds_alternative<EventStream>(body))
        return std::nullopt;
    return fixed_text(body).size();
}

std::string_view fixed_text(const Body& body) noexcept {
    if (const auto* text = std::get_if<std::string_view>(&body))
        return *text;
    if (const auto* text = std::get_if<std::string>(&body))
        return *text;
    return {};
}

namespace {

Response guarded(const Handler& handler, const Request& request) noexcept {
    try {
        return handler(request);
    } catch (const std::bad_alloc&) {
        return Response{.status = 503,
                        .headers = {{"content-type", "text/plain; charset=utf-8"}},
                        .body = std::string_view{"not enough memory for this request"}};
    } catch (const std::exception&) {
        return Response{.status = 503,
                        .headers = {{"content-type", "text/plain; charset=utf-8"}},
                        .body = std::string_view{"the request could not be served"}};
    }
}

} // namespace

asio::awaitable<Response> answer(ServeContext& context, Request request) {
    if (request.method == Method::other)
        co_return Router::method_not_allowed();
    const Route& route = context.router.match(request);
    if (route.run_on == RunOn::worker)
        co_return guarded(route.handler, request);
    auto job = [&route, request = std::move(request)] { return guarded(route.handler, request); };
    co_return co_await run_blocking(context.runtime.blocking_pool(), std::move(job));
}

struct ListenerState {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

Listener::Listener(std::unique_ptr<ListenerState> state) noexcept : state_{std::move(state)} {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::string describe_os_error(int code) {
    std::string text = std::strerror(code);
    text.append(" (os error ").append(std::to_string(code));
    if (const char* name = strerrorname_np(code))
        text.append(", ").append(name);
    text.append(")");
    return text;
}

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
    // SO_REUSEADDR lets a restart bind while the last run's connections sit in TIME_WAIT; on
    // Linux a second live listener on the address still fails with EADDRINUSE. SO_REUSEPORT is
    // never set: it would let two processes share the port.
    if (state->acceptor.open(endpoint.protocol(), ec); !ec) {
        state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            state->acceptor.bind(endpoint, ec);
        if (!ec)
            state->acceptor.listen(LISTEN_BACKLOG, ec);
    }
    if (ec) {
        if (ec.category() == boost::system::system_category())
            return where + describe_os_error(ec.value());
        return where + ec.message();
    }
    return Listener{std::move(state)};
}

void Listener::accept_forever(Runtime& runtime, const TlsContext& tls, const Router& router) {
    auto& acceptor = state_->acceptor;
    for (;;) {
        // Each connection gets a strand of its own on the runtime's workers.
        tcp::socket socket{asio::make_strand(runtime.io())};
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) {
            std::this_thread::sleep_for(ACCEPT_RETRY_DELAY);
            continue;
        }
        run_connection(std::move(socket), tls, router, runtime);
    }
}

} // namespace quillmere::net
