#include "channel_impl.hpp"
#include "http2_session.hpp"
#include "serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <map>

namespace quillmere::net {

namespace {

using std::chrono::steady_clock;

/// A stream whose request arrived: what the connection must reach when the stream closes.
struct StreamTask {
    std::stop_source stop;
    RecordReceiver* receiver = nullptr; ///< while an event stream is pumped
    asio::steady_timer* drained = nullptr;
};

/// One HTTP/2 connection: the session, a reader (the serving coroutine), a writer, and one task
/// per stream, all on the connection's strand.
struct Http2Connection {
    explicit Http2Connection(TlsStream& tls_stream, ServeContext& serve_context,
                             const asio::any_io_executor& executor)
        : stream{tls_stream}, context{serve_context}, wake_writer{executor}, settled{executor},
          session{Http2Session::Events{
              .request = [this](std::int32_t id, Method method,
                                std::string target) { on_request(id, method, std::move(target)); },
              .closed = [this](std::int32_t id) { on_closed(id); },
              .drained = [this](std::int32_t id) { on_drained(id); },
          }} {}

    void on_request(std::int32_t id, Method method, std::string target) {
        arrived.emplace_back(id, Request{method, std::move(target), {}});
    }

    void on_closed(std::int32_t id) {
        const auto it = tasks.find(id);
        if (it == tasks.end())
            return;
        it->second.stop.request_stop();
        if (it->second.receiver != nullptr)
            it->second.receiver->close();
        if (it->second.drained != nullptr)
            it->second.drained->cancel();
    }

    void on_drained(std::int32_t id) {
        const auto it = tasks.find(id);
        if (it != tasks.end() && it->second.drained != nullptr)
            it->second.drained->cancel();
    }

    void wake() { wake_writer.cancel(); }

    /// Wakes whoever waits for the connection to settle (writer gone, no task left).
    void settle() { settled.cancel(); }

    TlsStream& stream;
    ServeContext& context;
    asio::steady_timer wake_writer;
    asio::steady_timer settled;
    std::map<std::int32_t, StreamTask> tasks;
    std::vector<std::pair<std::int32_t, Request>> arrived;
    std::size_t live_tasks = 0;
    bool writer_running = false;
    bool closing = false;
    Http2Session session; // last: its callbacks reach the members above
};

asio::awaitable<void> wait_for_wake(asio::steady_timer& timer) {
    timer.expires_at(steady_clock::time_point::max());
    co_await timer.async_wait(use_tuple);
}

/// Passes the event stream's records to the session one at a time: the next record is taken
/// only when the previous one has gone into frames, so a client that stops reading stops the
/// worker once the channel is full.
asio::awaitable<void> pump_events(Http2Connection& conn, std::int32_t id, StreamTask& task,
                                  EventStream& body) {
    asio::steady_timer drained{co_await asio::this_coro::executor};
    task.receiver = &body.records;
    task.drained = &drained;
    auto& channel = body.records.state()->channel;
    while (conn.session.is_open(id) && !conn.closing) {
        if (conn.session.pending_stream_bytes(id) > 0) {
            co_await wait_for_wake(drained);
            continue;
        }
        auto [ec, record] = co_await channel.async_receive(use_tuple);
        if (!conn.session.is_open(id) || conn.closing)
            break;
        const bool end = ec || !record;
        const std::string text = end ? std::string{} : record->to_text();
        if (!conn.session.push_stream_data(id, text, end)) {
            conn.closing = true;
        }
        conn.wake();
        if (end)
            break;
    }
    task.receiver = nullptr;
    task.drained = nullptr;
}

asio::awaitable<void> stream_task(Http2Connection& conn, std::int32_t id, Request request) {
    if (!conn.session.is_open(id) || conn.closing)
        co_return; // reset before its handler started
    auto& task = conn.tasks[id];
    request.stop = task.stop.get_token();
    const Method method = request.method;
    Response response = co_await answer(conn.context, std::move(request));
    if (!conn.session.is_open(id) || conn.closing)
        co_return;

    const std::string status = std::to_string(response.status);
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    for (const auto& header : response.headers)
        headers.emplace_back(header.name, header.value);
    const auto length = known_length(response.body);
    const std::string length_text = length ? std::to_string(*length) : std::string{};
    if (length)
        headers.emplace_back("content-length", length_text);
    headers.emplace_back("date", conn.context.dates.now());

    Http2Body body;
    auto* events = std::get_if<EventStream>(&response.body);
    if (method == Method::head) {
        response.body = std::string_view{}; // drops an event stream's receiving end
        events = nullptr;
    } else if (events != nullptr) {
        body.kind = Http2Body::Kind::stream;
    } else if (auto* owned = std::get_if<std::string>(&response.body)) {
        body.kind = Http2Body::Kind::fixed;
        body.owned = std::move(*owned);
    } else {
        body.kind = Http2Body::Kind::fixed;
        body.fixed = std::get<std::string_view>(response.body);
    }
    if (!conn.session.submit_response(id, response.status, headers, std::move(body))) {
        conn.closing = true;
        conn.wake();
        co_return;
    }
    conn.wake();
    if (events != nullptr)
        co_await pump_events(conn, id, task, *events);
}

asio::awaitable<void> write_frames(Http2Connection& conn) {
    auto& tcp = beast::get_lowest_layer(conn.stream);
    while (!conn.closing) {
        std::string out;
        if (!conn.session.collect_output(out)) {
            conn.closing = true;
            break;
        }
        if (!out.empty()) {
            auto [ec, n] = co_await asio::async_write(conn.stream, asio::buffer(out), use_tuple);
            if (ec) {
                conn.closing = true;
                break;
            }
            continue;
        }
        if (!conn.session.alive())
            break;
        co_await wait_for_wake(conn.wake_writer);
    }
    conn.closing = true;
    tcp.cancel(); // ends the reader's wait
}

} // namespace

asio::awaitable<void> serve_http2(TlsStream& stream, std::span<const std::uint8_t> received,
                                  ServeContext& context) {
    const auto executor = co_await asio::this_coro::executor;
    Http2Connection conn{stream, context, executor};

    const auto start_tasks = [&conn, &executor] {
        for (auto& arrived : conn.arrived) {
            const std::int32_t id = arrived.first;
            conn.tasks.try_emplace(id);
            ++conn.live_tasks;
            asio::post(executor,
                       [&conn, &executor, id, request = std::move(arrived.second)]() mutable {
                           asio::co_spawn(executor, stream_task(conn, id, std::move(request)),
                                          [&conn, id](const std::exception_ptr&) {
                                              conn.tasks.erase(id);
                                              if (--conn.live_tasks == 0)
                                                  conn.settle();
                                          });
                       });
        }
        conn.arrived.clear();
    };

    conn.writer_running = true;
    asio::co_spawn(executor, write_frames(conn), [&conn](const std::exception_ptr&) {
        conn.writer_running = false;
        conn.settle();
    });

    bool ok = conn.session.receive(received);
    std::array<std::uint8_t, 16384> buffer{};
    while (ok && !conn.closing) {
        start_tasks();
        conn.wake();
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec || conn.closing)
            break;
        ok = conn.session.receive({buffer.data(), n});
    }

    // The connection is over: stop every run and wait for the tasks and the writer to end.
    conn.closing = true;
    conn.arrived.clear();
    for (auto& [id, task] : conn.tasks) {
        task.stop.request_stop();
        if (task.receiver != nullptr)
            task.receiver->close();
        if (task.drained != nullptr)
            task.drained->cancel();
    }
    conn.wake();
    while (conn.writer_running || conn.live_tasks > 0)
        co_await wait_for_wake(conn.settled);
}

} // namespace quillmere::net
