#include "connection.hpp"

#include "http1.hpp"
#include "http2.hpp"
#include "io.hpp"
#include "preface.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <exception>

namespace quillmere::net {

namespace {

using tcp = asio::ip::tcp;
using std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

/// What the first bytes of a connection say.
struct Sniffed {
    PrefaceMatch match = PrefaceMatch::no;
    bool ended = false; ///< the client sent nothing more (or the read failed)
};

/// Reads until the bytes either are the HTTP/2 preface or differ from it, or the stream ends.
asio::awaitable<Sniffed> sniff_preface(TlsStream& stream, beast::flat_buffer& buffer) {
    for (;;) {
        const auto data = buffer.data();
        const auto match =
            classify_preface({static_cast<const std::uint8_t*>(data.data()), data.size()});
        if (match != PrefaceMatch::need_more)
            co_return Sniffed{match, false};
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        if (ec)
            co_return Sniffed{PrefaceMatch::no, true}; // HTTP/1.1 gets what was read
        buffer.commit(n);
    }
}

/// The handshake, the first bytes, then the protocol they name. Its reads end when `deadline`
/// closes the socket.
asio::awaitable<void> serve_stream(TlsStream& stream, Deadline& deadline, const Router& router,
                                   Runtime& runtime, std::uint64_t id) {
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec)
        co_return; // failed or late handshake: the connection just closes

    ServeContext context{router, runtime, {}, deadline, id};
    beast::flat_buffer buffer;
    deadline.arm_after(IDLE_TIMEOUT);
    const Sniffed sniffed = co_await sniff_preface(stream, buffer);
    deadline.disarm();
    if (sniffed.match == PrefaceMatch::yes) {
        const auto data = buffer.data();
        co_await serve_http2(stream, {static_cast<const std::uint8_t*>(data.data()), data.size()},
                             context);
    } else {
        co_await serve_http1(stream, buffer, sniffed.ended, context);
    }
    // OpenSSL drops a session from the resumption cache when its connection is freed without a
    // shutdown; a connection that ends after a full handshake leaves its session resumable.
    SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

asio::awaitable<void> serve_connection(tcp::socket socket, steady_clock::time_point accepted_at,
                                       const TlsContext& tls, const Router& router,
                                       Runtime& runtime, std::uint64_t id) {
    TlsStream stream{std::move(socket), tls.native()};
    Deadline deadline{stream.next_layer(), accepted_at + HANDSHAKE_TIMEOUT};
    co_await (serve_stream(stream, deadline, router, runtime, id) || deadline.watch());
}

} // namespace

std::size_t connections_that_fit(std::uint64_t usable, std::uint64_t reserved) noexcept {
    const std::uint64_t taken = reserved + PROGRAM_FOOTPRINT;
    const std::uint64_t fit = usable > taken ? (usable - taken) / CONNECTION_COST : 0;
    return static_cast<std::size_t>(std::max<std::uint64_t>(fit, MIN_CONNECTIONS));
}

void ConnectionSlots::wait_for_room() {
    std::unique_lock lock{mutex_};
    freed_.wait(lock, [this] { return open_ < capacity_; });
}

bool ConnectionSlots::try_take() noexcept {
    const std::lock_guard lock{mutex_};
    if (open_ >= capacity_)
        return false;
    ++open_;
    return true;
}

void ConnectionSlots::give_back() noexcept {
    {
        const std::lock_guard lock{mutex_};
        --open_;
    }
    freed_.notify_one();
}

void start_connection(tcp::socket socket, steady_clock::time_point accepted_at,
                      const TlsContext& tls, const Router& router, Runtime& runtime,
                      std::uint64_t id, ConnectionSlots& slots) {
    // Events and small answers go out at once instead of waiting for the peer's delayed ACK.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    // An exception that escapes the connection (bad_alloc, say) has already unwound its frame,
    // which owns the socket: the client sees the connection close, which is all it can be owed
    // with no request in hand, and the memory goes back as after any other end.
    asio::co_spawn(executor,
                   serve_connection(std::move(socket), accepted_at, tls, router, runtime, id),
                   [&runtime, &slots](const std::exception_ptr&) {
                       slots.give_back();
                       runtime.heap_trimmer().soon();
                   });
}

} // namespace quillmere::net
