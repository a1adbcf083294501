#include "http2.hpp"

#include "doorbell.hpp"
#include "http2_session.hpp"
#include "respond.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

namespace quillmere::net {

namespace {

using std::chrono::steady_clock;

/// The writer stops pulling frames once this much waits to be written, and goes on when the
/// socket has taken it.
constexpr std::size_t OUTPUT_LIMIT = std::size_t{64} * 1024;

/// Requests whose handlers run on the blocking pool (long CPU work) that one connection may
/// have in flight; an event stream counts until it ends.
constexpr std::size_t MAX_POOL_JOBS_PER_CONNECTION = 4;

/// The blocking-pool jobs in flight on one connection. Further requests wait as tasks, holding no
/// thread, until one ends, so that one client cannot take every thread of the blocking pool.
class PoolSlots {
  public:
    explicit PoolSlots(const asio::any_io_executor& executor)
        : freed_{executor, steady_clock::time_point::max()} {}

    /// Waits until fewer than MAX_POOL_JOBS_PER_CONNECTION jobs are in flight and takes a slot;
    /// false when the connection is closing.
    asio::awaitable<bool> acquire() {
        while (in_use_ >= MAX_POOL_JOBS_PER_CONNECTION && !closed_)
            co_await freed_.async_wait(use_tuple); // woken by a release, which cancels the wait
        if (closed_)
            co_return false;
        ++in_use_;
        co_return true;
    }
    // A steady timer's cancel() reports no error, so it never throws.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    void release() noexcept {
        --in_use_;
        freed_.cancel();
    }
    // A steady timer's cancel() reports no error, so it never throws.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    void close() noexcept {
        closed_ = true;
        freed_.cancel();
    }

  private:
    asio::steady_timer freed_;
    std::size_t in_use_ = 0;
    bool closed_ = false;
};

/// A pool job's slot, given back when the response that holds it has been sent or dropped.
class HeldSlot final : public Attachment {
  public:
    explicit HeldSlot(PoolSlots& slots) noexcept : slots_{slots} {}
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;
    // A steady timer's cancel() reports no error, so it never throws.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    ~HeldSlot() override { slots_.release(); }

  private:
    PoolSlots& slots_;
};

/// One HTTP/2 connection on its I/O thread: the session, a reader (the serving coroutine), a
/// writer, a watch of the time limits, and a task for each stream whose handler runs on the
/// blocking pool.
struct Http2Connection {
    Http2Connection(TlsStream& tls_stream, ServeContext& serve_context,
                    const asio::any_io_executor& executor)
        : stream{tls_stream}, context{serve_context}, wake{executor}, settled{executor},
          timer{executor, steady_clock::time_point::max()}, pool_slots{executor} {}

    TlsStream& stream;
    ServeContext& context;
    Doorbell wake;            ///< rung when there may be frames to write or records to send
    Doorbell settled;         ///< rung when the writer or a stream task ends
    asio::steady_timer timer; ///< the next time limit: the idle limit, or a stream's
    bool quiet = true;        ///< no open streams
    steady_clock::time_point quiet_since = steady_clock::now();
    std::vector<std::int32_t> arrived; ///< streams whose request is complete, not yet started
    std::size_t live_tasks = 0;        ///< the writer, the watch and stream tasks not ended yet
    bool closing = false;
    std::string out; ///< frames on their way out; reused
    SentMeter meter{stream.next_layer()};
    ProgressFloor floor{steady_clock::now()}; ///< how fast the client takes what is written
    PoolSlots pool_slots; ///< before the session: the responses it holds give their slots back
    std::unique_ptr<Http2Session> session; // last: its callbacks reach the members above
};

/// Ends the connection at once, after a failure that leaves it unable to go on: the reader stops,
/// and the streams end with it.
void close_now(Http2Connection& conn) noexcept {
    conn.closing = true;
    boost::system::error_code ignored;
    conn.stream.next_layer().cancel(ignored);
}

/// Follows the open streams after the session has read or written: notes when the connection
/// goes quiet (its idle limit counts from then, and the memory of its streams goes back to the
/// system), and moves the timer sooner when a stream's limit comes before it.
void update_timers(Http2Connection& conn) {
    const bool quiet = conn.session->open_streams() == 0;
    if (quiet != conn.quiet) {
        conn.quiet = quiet;
        if (quiet) {
            conn.quiet_since = steady_clock::now();
            conn.context.runtime.heap_trimmer().soon();
        }
        conn.timer.cancel(); // the watch looks again
    } else if (!quiet && conn.session->next_deadline() < conn.timer.expiry()) {
        conn.timer.cancel();
    }
}

/// Resets the streams whose time limits pass, and sends GOAWAY once the connection has been
/// without open streams for the idle limit.
asio::awaitable<void> watch_time(Http2Connection& conn) {
    while (!conn.closing) {
        const auto now = steady_clock::now();
        if (conn.session->open_streams() == 0 && conn.meter.draining()) {
            // The last answers' bytes still wait in the system's buffers: not quiet yet, and
            // the client must take them at the floor rate.
            conn.quiet_since = now;
            conn.floor.note(now, conn.meter.through(), true);
            if (conn.floor.too_slow()) {
                boost::system::error_code ignored;
                conn.stream.next_layer().close(ignored);
                co_return;
            }
            conn.timer.expires_at(conn.floor.next_check());
        } else if (conn.session->open_streams() == 0) {
            if (now >= conn.quiet_since + IDLE_TIMEOUT) {
                conn.session->go_away();
                conn.wake.ring();
                co_return;
            }
            conn.timer.expires_at(conn.quiet_since + IDLE_TIMEOUT);
        } else {
            if (conn.session->expire(now))
                conn.wake.ring(); // their RST_STREAM frames go out
            conn.timer.expires_at(conn.session->next_deadline());
        }
        co_await conn.timer.async_wait(use_tuple);
    }
}

/// Gives a stream its answer. One that closed or was reset meanwhile drops it; nghttp2 refusing
/// it on a stream still open ends the connection.
void answer(Http2Connection& conn, std::int32_t id, Response response, Method method) noexcept {
    if (conn.session->respond(id, std::move(response), method, conn.context.dates.now()))
        return;
    const auto state = conn.session->state(id);
    if (state && *state != Http2StreamState::resetting)
        conn.closing = true;
}

/// A stream whose handler runs on the blocking pool: it waits for one of the connection's pool
/// slots, and its answer, once ready, goes to the session unless the stream closed meanwhile
/// (its stop token has then fired). An event stream keeps its slot until it ends.
asio::awaitable<void> pool_task(Http2Connection& conn, std::int32_t id, Dispatch decision,
                                Request request) {
    const Method method = request.method;
    if (!co_await conn.pool_slots.acquire())
        co_return;
    auto slot = std::make_unique<HeldSlot>(conn.pool_slots);
    if (request.stop.stop_requested())
        co_return; // reset while it waited
    Response response = co_await respond_on_pool(conn.context, decision, std::move(request));
    if (std::holds_alternative<EventStream>(response.body))
        attach(response, std::move(slot));
    else
        slot.reset();
    if (conn.closing)
        co_return;
    answer(conn, id, std::move(response), method);
    conn.wake.ring();
}

/// Starts `task`, counted in the connection's live tasks until `done` (given the exception that
/// ended it, or none) has run; a task that cannot be started is not counted.
template <typename Done>
void spawn_task(Http2Connection& conn, const asio::any_io_executor& executor,
                asio::awaitable<void> task, Done done) {
    ++conn.live_tasks;
    try {
        asio::co_spawn(executor, std::move(task),
                       [&conn, done = std::move(done)](const std::exception_ptr& failure) {
                           done(failure);
                           --conn.live_tasks;
                           conn.settled.ring();
                       });
    } catch (...) {
        --conn.live_tasks;
        throw;
    }
}

/// Starts the streams whose requests are complete: inline handlers answer at once, the others
/// become tasks of their own.
void start_streams(Http2Connection& conn, const asio::any_io_executor& executor) {
    for (const std::int32_t id : conn.arrived) {
        auto request = conn.session->take_request(id);
        if (!request)
            continue; // reset before its handler started
        request->connection = conn.context.connection;
        const Dispatch decision = dispatch(conn.context.router, *request);
        const Method method = request->method;
        if (!decision.on_blocking_pool()) {
            answer(conn, id, respond_now(decision, *request), method);
            continue;
        }
        // A task that fails (out of memory, a thread that cannot start) has already freed what
        // its frame held, its pool slot too; its stream, still waiting, is answered with 503.
        spawn_task(conn, executor, pool_task(conn, id, decision, std::move(*request)),
                   [&conn, id, method](const std::exception_ptr& failure) {
                       if (failure && !conn.closing) {
                           answer(conn, id, unavailable_after(failure), method);
                           conn.wake.ring();
                       }
                   });
    }
    conn.arrived.clear();
}

/// Writes the frames collected; false when the connection failed, or its client took what
/// waited to go out slower than the floor rate (each stream is held to it on its own as well).
asio::awaitable<bool> write_out(Http2Connection& conn) {
    conn.floor.note(steady_clock::now(), conn.meter.through(), true);
    conn.context.deadline.hold_to(conn.floor, conn.meter, 0);
    std::size_t counted = 0;
    // Named, not built in the co_await expression: g++ 12 destroys such a temporary twice.
    const CountTaken count{conn.meter, counted};
    auto [ec, n] =
        co_await asio::async_write(conn.stream, asio::buffer(conn.out), count, use_tuple);
    conn.context.deadline.disarm();
    conn.floor.note(steady_clock::now(), conn.meter.through(), false);
    co_return !ec;
}

/// Writes what the session has to say, for as long as the client takes it at the floor rate.
asio::awaitable<void> write_frames(Http2Connection& conn) {
    while (!conn.closing) {
        conn.session->resume_streams();
        conn.out.clear();
        if (!conn.session->collect_output(conn.out, OUTPUT_LIMIT))
            break;
        if (!conn.out.empty()) {
            if (!co_await write_out(conn))
                break;
            continue;
        }
        if (!conn.session->alive())
            break;
        update_timers(conn);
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
    auto made = Http2Session::create([&conn](std::int32_t id) { conn.arrived.push_back(id); },
                                     [&conn] { return conn.wake.ringer(); });
    if (!made)
        co_return; // nghttp2 could not make a session (out of memory): the connection closes
    conn.session = std::move(*made);

    // A failure here (out of memory, say) ends the connection like a failed read, so that the
    // tasks that reach it are waited for below all the same.
    try {
        // The writer and the watch end the connection if they fail: without them it can
        // neither answer nor keep its limits.
        const auto close_on_failure = [&conn](const std::exception_ptr& failure) {
            if (failure)
                close_now(conn);
        };
        spawn_task(conn, executor, write_frames(conn), close_on_failure);
        spawn_task(conn, executor, watch_time(conn), close_on_failure);
        bool ok = conn.session->receive(received);
        std::array<std::uint8_t, 16384> buffer{};
        while (ok && !conn.closing) {
            start_streams(conn, executor);
            update_timers(conn);
            conn.wake.ring();
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec || conn.closing)
                break;
            ok = conn.session->receive({buffer.data(), n});
        }
    } catch (...) {
        boost::system::error_code ignored;
        conn.stream.next_layer().close(ignored);
    }

    // The connection is over: every stream stops, the writer and the watch end, the tasks that
    // wait for a pool slot give up, and the tasks of handlers that still run on the blocking pool
    // are waited for.
    conn.closing = true;
    conn.arrived.clear();
    conn.session->drop_streams();
    conn.pool_slots.close();
    conn.timer.cancel();
    conn.wake.ring();
    while (conn.live_tasks > 0)
        co_await conn.settled.wait();
}

} // namespace quillmere::net
