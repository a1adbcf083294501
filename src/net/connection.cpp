#include "connection.hpp"

#include "http1.hpp"
#include "http2.hpp"
#include "io.hpp"
#include "preface.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
using namespace asio::experimental::awaitable_operators;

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

/// The handshake, the first bytes, then the protocol they name. Its reads end when `deadline`
/// closes the socket.
asio::awaitable<void> serve_stream(TlsStream& stream, Deadline& deadline, const Router& router,
                                   Runtime& runtime) {
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec)
        co_return; // failed or late handshake: the connection just closes

    ServeContext context{router, runtime, {}, deadline};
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
                                       Runtime& runtime) {
    TlsStream stream{std::move(socket), tls.native()};
    Deadline deadline{stream.next_layer(), accepted_at + HANDSHAKE_TIMEOUT};
    co_await (serve_stream(stream, deadline, router, runtime) || deadline.watch());
}

} // namespace

Deadline::Deadline(tcp::socket& socket, clock::time_point first)
    : socket_{socket}, timer_{socket.get_executor(), first}, deadline_{first} {}

void Deadline::arm_at(clock::time_point deadline) {
    deadline_ = deadline;
    armed_ = true;
    if (deadline < timer_.expiry())
        timer_.expires_at(deadline); // sooner than the watch would look: it looks again now
}

asio::awaitable<void> Deadline::watch() {
    for (;;) {
        auto [ec] = co_await timer_.async_wait(use_tuple);
        if (ec && ec != asio::error::operation_aborted)
            co_return;
        if (ec == asio::error::operation_aborted) {
            // Cancelled by the connection's end, or moved sooner by arm_at.
            if ((co_await asio::this_coro::cancellation_state).cancelled() !=
                asio::cancellation_type::none)
                co_return;
            continue;
        }
        const auto now = clock::now();
        if (armed_ && now >= deadline_) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            co_return;
        }
        timer_.expires_at(armed_ ? deadline_ : now + IDLE_TIMEOUT);
    }
}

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
