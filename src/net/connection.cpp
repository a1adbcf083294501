#include "connection.hpp"

#include "http1.hpp"
#include "http2.hpp"
#include "io.hpp"
#include "preface.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <exception>

namespace quillmere::net {

namespace {

using tcp = asio::ip::tcp;
using std::chrono::steady_clock;

/// Ended connections after which the heap is trimmed while others go on, and the fewest after
/// which it is trimmed once none is left.
constexpr std::size_t TRIM_BATCH = 256;
constexpr std::size_t TRIM_MIN = 32;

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

asio::awaitable<void> serve_connection(tcp::socket socket, steady_clock::time_point accepted_at,
                                       const TlsContext& tls, const Router& router,
                                       Runtime& runtime) {
    TlsStream stream{std::move(socket), tls.native()};
    auto& socket_layer = beast::get_lowest_layer(stream);
    socket_layer.expires_at(accepted_at + HANDSHAKE_TIMEOUT);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec)
        co_return; // failed or late handshake: the connection just closes

    ServeContext context{router, runtime, {}};
    beast::flat_buffer buffer;
    socket_layer.expires_after(IDLE_TIMEOUT);
    const Sniffed sniffed = co_await sniff_preface(stream, buffer);
    socket_layer.expires_never();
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

} // namespace

void ConnectionTally::opened() noexcept { alive_.fetch_add(1, std::memory_order_relaxed); }

void ConnectionTally::closed() noexcept {
    const auto due = [this] {
        const std::size_t ended = ended_since_trim_.load(std::memory_order_relaxed);
        return ended >= TRIM_BATCH ||
               (ended >= TRIM_MIN && alive_.load(std::memory_order_relaxed) == 0);
    };
    alive_.fetch_sub(1, std::memory_order_relaxed);
    ended_since_trim_.fetch_add(1, std::memory_order_relaxed);
    if (!due() || trimming_.exchange(true))
        return; // a trim in progress looks again when it is done
    try {
        pool_.submit([this, due] {
            do {
                ended_since_trim_.store(0, std::memory_order_relaxed);
#if defined(__GLIBC__)
                malloc_trim(0);
#endif
                trimming_.store(false);
            } while (due() && !trimming_.exchange(true));
        });
    } catch (...) {
        trimming_.store(false); // no thread for it now; a later close tries again
    }
}

void start_connection(tcp::socket socket, steady_clock::time_point accepted_at,
                      const TlsContext& tls, const Router& router, Runtime& runtime,
                      ConnectionTally& tally) {
    // Events and small answers go out at once instead of waiting for the peer's delayed ACK.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    tally.opened();
    asio::co_spawn(executor, serve_connection(std::move(socket), accepted_at, tls, router, runtime),
                   [&tally](const std::exception_ptr&) { tally.closed(); });
}

} // namespace quillmere::net
