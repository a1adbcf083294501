#include "http2.hpp"

#include "http2_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

namespace quillmere::net {

namespace {

using std::chrono::steady_clock;

/// The writer stops pulling frames once this much waits to be written, and goes on when the
/// socket has taken it.
constexpr std::size_t OUTPUT_LIMIT = 64 * 1024;

/// One HTTP/2 connection on its I/O thread: the session, a reader (the serving coroutine), a
/// writer, an idle watch, and a task for each stream whose handler runs on the blocking pool.
struct Http2Connection {
    Http2Connection(TlsStream& tls_stream, ServeContext& serve_context,
                    const asio::any_io_executor& executor)
        : stream{tls_stream}, context{serve_context}, wake{executor}, settled{executor},
          idle{executor, steady_clock::time_point::max()}, session{
                                                               [this](std::int32_t id) {
                                                                   arrived.push_back(id);
                                                               },
                                                               [this] { return wake.ringer(); }} {}

    TlsStream& stream;
    ServeContext& context;
    Doorbell wake;    ///< rung when there may be frames to write or records to send
    Doorbell settled; ///< rung when the writer or a stream task ends
    asio::steady_timer idle;
    bool idle_armed = false;
    std::vector<std::int32_t> arrived; ///< streams whose request is complete, not yet started
    std::size_t live_tasks = 0;
    bool writer_running = false;
    bool closing = false;
    std::string out;      ///< frames on their way out; reused
    Http2Session session; // last: its callbacks reach the members above
};

/// Arms the idle limit when the connection has no open stream, and disarms it when it has one.
void update_idle(Http2Connection& conn) {
    const bool quiet = conn.session.open_streams() == 0;
    if (quiet && !conn.idle_armed) {
        conn.idle.expires_after(IDLE_TIMEOUT);
        conn.idle_armed = true;
    } else if (!quiet && conn.idle_armed) {
        conn.idle.expires_at(steady_clock::time_point::max());
        conn.idle_armed = false;
    }
}

/// Sends GOAWAY once the connection has been without open streams for the idle limit.
asio::awaitable<void> watch_idle(Http2Connection& conn) {
    while (!conn.closing) {
        auto [ec] = co_await conn.idle.async_wait(use_tuple);
        if (!ec && !conn.closing && conn.idle_armed && conn.session.open_streams() == 0) {
            conn.session.go_away();
            conn.wake.ring();
            co_return;
        }
    }
}

/// A stream whose handler runs on the blocking pool: its answer, once ready, goes to the session
/// unless the stream closed meanwhile (its stop token has then fired).
asio::awaitable<void> pool_task(Http2Connection& conn, std::int32_t id, Dispatch decision,
                                Request request) {
    const Method method = request.method;
    Response response = co_await respond_on_pool(conn.context, decision, std::move(request));
    if (conn.closing)
        co_return;
    if (!conn.session.respond(id, std::move(response), method, conn.context.dates.now()) &&
        conn.session.state(id))
        conn.closing = true; // nghttp2 refused a response on an open stream
    conn.wake.ring();
}

/// Starts the streams whose requests are complete: inline handlers answer at once, the others
/// become tasks of their own.
void start_streams(Http2Connection& conn, const asio::any_io_executor& executor) {
    for (const std::int32_t id : conn.arrived) {
        auto request = conn.session.take_request(id);
        if (!request)
            continue; // reset before its handler started
        const Dispatch decision = dispatch(conn.context.router, *request);
        if (!decision.on_blocking_pool()) {
            const Method method = request->method;
            if (!conn.session.respond(id, respond_now(decision, *request), method,
                                      conn.context.dates.now()) &&
                conn.session.state(id))
                conn.closing = true;
            continue;
        }
        ++conn.live_tasks;
        asio::co_spawn(executor, pool_task(conn, id, decision, std::move(*request)),
                       [&conn](const std::exception_ptr&) {
                           --conn.live_tasks;
                           conn.settled.ring();
                       });
    }
    conn.arrived.clear();
}

asio::awaitable<void> write_frames(Http2Connection& conn) {
    while (!conn.closing) {
        conn.session.resume_streams();
        conn.out.clear();
        if (!conn.session.collect_output(conn.out, OUTPUT_LIMIT))
            break;
        if (!conn.out.empty()) {
            auto [ec, n] =
                co_await asio::async_write(conn.stream, asio::buffer(conn.out), use_tuple);
            if (ec)
                break;
            continue;
        }
        if (!conn.session.alive())
            break;
        update_idle(conn);
        co_await conn.wake.wait();
    }
    conn.closing = true;
    boost::system::error_code ignored;
    conn.stream.next_layer().cancel(ignored); // ends the reader's wait
}

} // namespace

asio::awaitable<void> serve_http2(TlsStream& stream, std::span<const std::uint8_t> received,
                                  ServeContext& context) {
    const auto executor = co_await asio::this_coro::executor;
    Http2Connection conn{stream, context, executor};

    conn.writer_running = true;
    asio::co_spawn(executor, write_frames(conn), [&conn](const std::exception_ptr&) {
        conn.writer_running = false;
        conn.settled.ring();
    });
    ++conn.live_tasks;
    asio::co_spawn(executor, watch_idle(conn), [&conn](const std::exception_ptr&) {
        --conn.live_tasks;
        conn.settled.ring();
    });

    bool ok = conn.session.receive(received);
    std::array<std::uint8_t, 16384> buffer{};
    while (ok && !conn.closing) {
        start_streams(conn, executor);
        update_idle(conn);
        conn.wake.ring();
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec || conn.closing)
            break;
        ok = conn.session.receive({buffer.data(), n});
    }

    // The connection is over: every stream stops, the writer and the idle watch end, and the
    // tasks of handlers that still run on the blocking pool are waited for.
    conn.closing = true;
    conn.arrived.clear();
    conn.session.drop_streams();
    conn.idle.cancel();
    conn.wake.ring();
    while (conn.writer_running || conn.live_tasks > 0)
        co_await conn.settled.wait();
}

} // namespace quillmere::net
