#include "http1.hpp"

#include "doorbell.hpp"
#include "framing.hpp"
#include "http1_parser.hpp"
#include "respond.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>
#include <optional>

namespace quillmere::net {

namespace {

namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using std::chrono::steady_clock;

constexpr auto SHUTDOWN_TIMEOUT = std::chrono::seconds{5};
/// How long a connection that closes reads off the rest of a body it did not wait for.
constexpr auto LINGER_TIMEOUT = std::chrono::seconds{2};
/// A head and a body up to this size go out as one write, in one TLS record.
constexpr std::size_t ONE_RECORD = std::size_t{16} * 1024;
/// A pulled body goes out in writes of this much text (with the head before the first): a few TLS
/// records, all the connection holds of it at once.
constexpr std::size_t PULLED_PIECE = std::size_t{64} * 1024;

/// The status line and the header block.
void append_head(std::string& out, const FramedResponse& framed) {
    out.append("HTTP/1.1 ");
    char digits[8];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, framed.status).ptr);
    out.push_back(' ');
    const auto reason = http::obsolete_reason(static_cast<http::status>(framed.status));
    out.append(reason.data(), reason.size());
    out.append("\r\n");
    framed.each_field([&out](std::string_view name, std::string_view value) {
        out.append(name).append(": ").append(value).append("\r\n");
    });
    out.append("\r\n");
}

struct Http1Connection {
    TlsStream& stream;
    beast::flat_buffer& buffer;
    bool input_ended; ///< nothing more will be read
    ServeContext& context;
    Http1RequestReader reader;
    std::string out; ///< heads, small bodies and pieces of longer ones on their way out; reused
    SentMeter meter;
    /// The answer being written: how fast its client takes it, from what had got through before.
    ProgressFloor floor;
    std::uint64_t answer_base;
};

/// What reading a request came to.
enum class ReadOutcome {
    request,     ///< a whole request, body and all
    refused_now, ///< the head of a method that is refused; its body has not ended
    end,         ///< the connection ends: closed, failed, malformed or too slow
};

/// Reads until a request is complete, or until the head of one that is refused at once. Each
/// phase's time limit is armed once, when the phase starts: the wait for a request, its head from
/// the first byte, its body from the head.
asio::awaitable<ReadOutcome> read_request(Http1Connection& conn) {
    auto& deadline = conn.context.deadline;
    bool started = conn.buffer.size() > 0;
    bool in_body = false;
    if (started)
        deadline.arm_after(HTTP1_HEAD_TIMEOUT);
    else
        deadline.arm_idle_after_drain(IDLE_TIMEOUT, conn.floor, conn.meter, conn.answer_base);
    for (;;) {
        const auto data = conn.buffer.data();
        std::size_t used = 0;
        const auto status =
            conn.reader.feed({static_cast<const char*>(data.data()), data.size()}, used);
        conn.buffer.consume(used);
        if (status == Http1RequestReader::Status::done) {
            deadline.disarm();
            co_return ReadOutcome::request;
        }
        if (conn.reader.head_complete() && conn.reader.request().method == Method::other) {
            // Answered before its body, if any, has arrived (or when it is too large).
            deadline.disarm();
            co_return ReadOutcome::refused_now;
        }
        if (status == Http1RequestReader::Status::error || conn.input_ended)
            co_return ReadOutcome::end;
        if (!in_body && conn.reader.head_complete()) {
            in_body = true;
            deadline.arm_after(HTTP1_BODY_TIMEOUT);
        }
        auto [ec, n] = co_await conn.stream.async_read_some(conn.buffer.prepare(8192), use_tuple);
        if (ec)
            co_return ReadOutcome::end;
        conn.buffer.commit(n);
        if (!started) {
            started = true;
            deadline.arm_after(HTTP1_HEAD_TIMEOUT);
        }
    }
}

/// After an answer that closes the connection while the client may still be sending a body:
/// reads and drops what comes for a moment, so that the close does not reset the connection
/// before the client has read the answer.
asio::awaitable<void> linger(Http1Connection& conn) {
    conn.context.deadline.arm_after(LINGER_TIMEOUT);
    for (;;) {
        auto [ec, n] = co_await conn.stream.async_read_some(conn.buffer.prepare(8192), use_tuple);
        if (ec)
            co_return;
        conn.buffer.commit(n);
        conn.buffer.consume(conn.buffer.size());
    }
}

/// Reads while an answer is being produced. If the client goes away, the request's stop is
/// requested and the wait ends; bytes that arrive meanwhile (a pipelined request) are kept. A
/// client that has sent all it will is waited for.
asio::awaitable<void> watch_client(Http1Connection& conn, std::stop_source& stop) {
    if (!conn.input_ended) {
        auto [ec, n] = co_await conn.stream.async_read_some(conn.buffer.prepare(8192), use_tuple);
        if (ec) {
            stop.request_stop();
            co_return;
        }
        conn.buffer.commit(n);
    }
    asio::steady_timer until_answered{co_await asio::this_coro::executor,
                                      steady_clock::time_point::max()};
    co_await until_answered.async_wait(use_tuple);
}

/// The answer of a job on the blocking pool, or nothing when the client went away first.
asio::awaitable<std::optional<Response>> respond_watching(Http1Connection& conn,
                                                          const Dispatch& decision, Request request,
                                                          std::stop_source& stop) {
    auto work = respond_on_pool(conn.context, decision, std::move(request));
    auto watch = watch_client(conn, stop);
    auto outcome = co_await (std::move(work) || std::move(watch));
    if (outcome.index() == 0)
        co_return std::get<0>(std::move(outcome));
    co_return std::nullopt;
}

/// What of the answer in progress has got through.
std::uint64_t answer_through(const Http1Connection& conn) {
    const auto through = conn.meter.through();
    return through > conn.answer_base ? through - conn.answer_base : 0;
}

/// Writes all of `buffers`; false when the connection failed or the client took the answer
/// slower than the floor rate while this waited to go out.
template <typename Buffers>
asio::awaitable<bool> write_all(Http1Connection& conn, const Buffers& buffers) {
    conn.floor.note(steady_clock::now(), answer_through(conn), true);
    conn.context.deadline.hold_to(conn.floor, conn.meter, conn.answer_base);
    std::size_t counted = 0;
    // Named, not built in the co_await expression: g++ 12 destroys such a temporary twice.
    const CountTaken count{conn.meter, counted};
    auto [ec, n] = co_await asio::async_write(conn.stream, buffers, count, use_tuple);
    conn.context.deadline.disarm();
    conn.floor.note(steady_clock::now(), answer_through(conn), false);
    co_return !ec;
}

asio::awaitable<bool> write_out(Http1Connection& conn) {
    const bool written = co_await write_all(conn, asio::buffer(conn.out));
    conn.out.clear();
    co_return written;
}

/// Writes a pulled body after the head already in `out`, a piece at a time as the client takes
/// it; the buffer goes once the body is out.
asio::awaitable<bool> write_pulled(Http1Connection& conn, TextSource& text) {
    std::size_t left = text.length();
    while (left > 0) {
        const std::size_t at = conn.out.size();
        const std::size_t room = at < PULLED_PIECE ? PULLED_PIECE - at : 0;
        conn.out.resize(at + std::min(left, room));
        const std::size_t n = text.read({conn.out.data() + at, conn.out.size() - at});
        conn.out.resize(at + n);
        if (n == 0)
            co_return false; // a text shorter than it said: the connection cannot go on
        left -= std::min(left, n);
        if (!co_await write_out(conn))
            co_return false;
    }
    if (!conn.out.empty() && !co_await write_out(conn))
        co_return false;
    conn.out = std::string{};
    co_return true;
}

/// An event stream's record on its way out: how much of its text is still to be read.
struct RecordInFlight {
    bool open = false;
    std::size_t left = 0;
};

/// Adds the records that are ready to `out`, each as a chunk of the chunked coding (raw for an
/// HTTP/1.0 client), until `out` holds a piece, RECORDS_AT_ONCE records have been started, or no
/// record is ready. A record longer than the room left goes on in the next piece. `end` once the
/// stream is over and every record has been added; `none_yet` also while the record in flight
/// waits for room; nothing when a record's text was shorter than it said.
std::optional<RecordSource::Taken> add_records(std::string& out, RecordSource& records,
                                               RecordInFlight& record, bool chunked) {
    for (std::size_t started = 0;;) {
        if (!record.open) {
            if (started == RECORDS_AT_ONCE || out.size() >= PULLED_PIECE)
                return RecordSource::Taken::record;
            const auto taken = records.take();
            if (taken != RecordSource::Taken::record)
                return taken;
            ++started;
            record = {true, records.text().length()};
            if (record.left == 0) {
                record.open = false; // an empty chunk would end the body
                continue;
            }
            if (chunked) {
                char size[16];
                out.append(size, std::to_chars(size, size + sizeof size, record.left, 16).ptr);
                out.append("\r\n");
            }
        }
        const std::size_t at = out.size();
        const std::size_t room = at < PULLED_PIECE ? PULLED_PIECE - at : 0;
        if (room == 0)
            return RecordSource::Taken::none_yet;
        out.resize(at + std::min(record.left, room));
        const std::size_t n = records.text().read({out.data() + at, out.size() - at});
        if (at + n < out.size())
            return std::nullopt;
        record.left -= n;
        if (record.left > 0)
            return RecordSource::Taken::none_yet;
        record.open = false;
        if (chunked)
            out.append("\r\n");
    }
}

/// Writes the records as they come, in pieces of at most a few records or PULLED_PIECE of text,
/// and the end of the body. The head is already in `out`.
asio::awaitable<bool> write_events(Http1Connection& conn, RecordSource& records, bool chunked) {
    Doorbell ready{co_await asio::this_coro::executor};
    RecordInFlight record;
    for (;;) {
        const auto added = add_records(conn.out, records, record, chunked);
        if (!added)
            co_return false; // a text shorter than it said: the connection cannot go on
        const auto taken = *added;
        if (taken == RecordSource::Taken::end) {
            if (chunked)
                conn.out.append("0\r\n\r\n");
            const bool written = co_await write_out(conn);
            conn.out = std::string{};
            co_return written;
        }
        if (!conn.out.empty() && !co_await write_out(conn))
            co_return false;
        if (taken == RecordSource::Taken::record || record.open)
            continue; // more may be ready, or the record goes on
        records.when_ready(ready.ringer());
        co_await ready.wait();
    }
}

/// Streams the events while watching for the client to leave, which ends the stream at once.
asio::awaitable<bool> write_events_watching(Http1Connection& conn, RecordSource& records,
                                            bool chunked) {
    std::stop_source gone;
    auto write = write_events(conn, records, chunked);
    auto watch = watch_client(conn, gone);
    auto outcome = co_await (std::move(write) || std::move(watch));
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

/// Writes the whole response; false when the connection failed.
asio::awaitable<bool> write_response(Http1Connection& conn, Response& response,
                                     const FramedResponse& framed) {
    conn.floor = ProgressFloor{steady_clock::now()};
    conn.answer_base = conn.meter.through();
    conn.out.clear();
    append_head(conn.out, framed);
    switch (framed.body) {
    case BodyMode::none:
        response.body = std::string_view{}; // drops an event stream's source at once
        co_return co_await write_out(conn);
    case BodyMode::fixed: {
        if (auto* pulled = std::get_if<PulledText>(&response.body))
            co_return co_await write_pulled(conn, *pulled->source);
        auto body = fixed_text(response.body);
        const std::size_t room = conn.out.size() < ONE_RECORD ? ONE_RECORD - conn.out.size() : 0;
        const auto first = body.substr(0, room);
        conn.out.append(first);
        body.remove_prefix(first.size());
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(conn.out), asio::buffer(body)};
        const bool written = co_await write_all(conn, pieces);
        conn.out.clear();
        co_return written;
    }
    case BodyMode::chunked:
    case BodyMode::until_close:
        break;
    }
    auto& records = *std::get<EventStream>(response.body).records;
    co_return co_await write_events_watching(conn, records, framed.body == BodyMode::chunked);
}

} // namespace

asio::awaitable<void> serve_http1(TlsStream& stream, beast::flat_buffer& buffer, bool input_ended,
                                  ServeContext& context) {
    Http1Connection conn{stream,
                         buffer,
                         input_ended,
                         context,
                         {},
                         {},
                         SentMeter{stream.next_layer()},
                         ProgressFloor{steady_clock::now()},
                         0};
    for (;;) {
        const auto outcome = co_await read_request(conn);
        if (outcome == ReadOutcome::end)
            co_return; // closed, failed, malformed or too slow: drop the connection
        // A request refused before its body has ended is answered, and the connection then
        // closes instead of reading the rest of that body.
        const bool body_left = outcome == ReadOutcome::refused_now;
        Http1Request head = conn.reader.take();
        Request request{.method = head.method,
                        .target = std::move(head.target),
                        .origin = std::move(head.origin),
                        .sec_fetch_site = std::move(head.sec_fetch_site),
                        .connection = context.connection};
        const Protocol protocol = head.http10 ? Protocol::http10 : Protocol::http11;
        const bool keep_alive = head.keep_alive && !body_left;

        const Dispatch decision = dispatch(context.router, request);
        const Method method = request.method;
        std::optional<Response> response;
        if (decision.on_blocking_pool()) {
            std::stop_source stop; // only a handler that runs for long watches for the client
            request.stop = stop.get_token();
            response = co_await respond_watching(conn, decision, std::move(request), stop);
        } else {
            response = respond_now(decision, request);
        }
        if (!response)
            co_return; // the client went away while its answer was computed

        const auto framed =
            frame_response(*response, method, protocol, keep_alive, context.dates.now());
        if (!co_await write_response(conn, *response, framed))
            co_return;
        if (body_left) {
            co_await linger(conn);
            co_return;
        }
        if (framed.close) {
            context.deadline.arm_after(SHUTDOWN_TIMEOUT);
            co_await stream.async_shutdown(use_tuple);
            co_return;
        }
    }
}

} // namespace quillmere::net
