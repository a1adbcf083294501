#include "channel_impl.hpp"
#include "serve.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <charconv>

namespace quillmere::net {

namespace {

namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using std::chrono::steady_clock;

constexpr auto SHUTDOWN_TIMEOUT = std::chrono::seconds{5};

/// The status line and header block, in the order: the handler's headers, the length or the
/// transfer coding, date, and connection: close when the connection ends after this answer.
std::string response_head(const Response& response, bool chunked, bool closing,
                          HttpDateCache& dates) {
    std::string head{"HTTP/1.1 "};
    head.append(std::to_string(response.status)).push_back(' ');
    head.append(http::obsolete_reason(static_cast<http::status>(response.status)));
    head.append("\r\n");
    const auto field = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& header : response.headers)
        field(header.name, header.value);
    if (const auto length = known_length(response.body))
        field("content-length", std::to_string(*length));
    else if (chunked)
        field("transfer-encoding", "chunked");
    field("date", dates.now());
    if (closing)
        field("connection", "close");
    head.append("\r\n");
    return head;
}

/// Watches the connection while a blocking job answers: if the client goes away, the job is told
/// to stop. Bytes that arrive meanwhile (a pipelined request) stay in the buffer.
asio::awaitable<void> watch_client(TlsStream& stream, beast::flat_buffer& buffer,
                                   std::stop_source& stop) {
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(8192), use_tuple);
    if (ec) {
        stop.request_stop();
        co_return;
    }
    buffer.commit(n);
    asio::steady_timer until_answered{co_await asio::this_coro::executor,
                                      steady_clock::time_point::max()};
    co_await until_answered.async_wait(use_tuple);
}

/// The answer, or nothing when the client went away before it was ready.
asio::awaitable<std::optional<Response>> answer_watching(TlsStream& stream,
                                                         beast::flat_buffer& buffer,
                                                         ServeContext& context, Request request,
                                                         std::stop_source& stop) {
    const bool blocking = request.method != Method::other &&
                          context.router.match(request).run_on == RunOn::blocking_pool;
    if (!blocking)
        co_return co_await answer(context, std::move(request));
    auto work = answer(context, std::move(request));
    auto watch = watch_client(stream, buffer, stop);
    auto race = std::move(work) || std::move(watch);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0)
        co_return std::get<0>(std::move(outcome));
    co_return std::nullopt;
}

/// Writes each record as it comes: a chunk on HTTP/1.1, raw bytes for an HTTP/1.0 client.
asio::awaitable<bool> write_event_stream(TlsStream& stream, EventStream& body, bool chunked) {
    auto& channel = body.records.state()->channel;
    for (;;) {
        auto [ec, record] = co_await channel.async_receive(use_tuple);
        if (ec || !record)
            break;
        const std::string text = record->to_text();
        if (chunked) {
            std::array<char, 16> size{};
            auto [end, _] = std::to_chars(size.data(), size.data() + size.size(), text.size(), 16);
            const std::string prefix = std::string(size.data(), end) + "\r\n";
            const std::array<asio::const_buffer, 3> pieces{asio::buffer(prefix), asio::buffer(text),
                                                           asio::buffer("\r\n", 2)};
            auto [write_ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
            if (write_ec)
                co_return false;
        } else {
            auto [write_ec, n] = co_await asio::async_write(stream, asio::buffer(text), use_tuple);
            if (write_ec)
                co_return false;
        }
    }
    if (!chunked)
        co_return true;
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), use_tuple);
    co_return !ec;
}

/// Writes the whole response; false when the connection failed. The head of a HEAD answer is
/// the head that GET would send, its length included.
asio::awaitable<bool> write_response(TlsStream& stream, Method method, Response& response,
                                     bool http10, bool closing, HttpDateCache& dates) {
    const bool is_stream = std::holds_alternative<EventStream>(response.body);
    const bool chunked = is_stream && !http10;
    const std::string head = response_head(response, chunked, closing, dates);
    if (method == Method::head) {
        response.body = std::string_view{}; // drops an event stream's receiving end
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
        co_return !ec;
    }
    if (!is_stream) {
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(head),
                                                       asio::buffer(fixed_text(response.body))};
        auto [ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
        co_return !ec;
    }
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
    if (ec)
        co_return false;
    co_return co_await write_event_stream(stream, std::get<EventStream>(response.body), chunked);
}

} // namespace

asio::awaitable<void> serve_http1(TlsStream& stream, beast::flat_buffer& buffer,
                                  ServeContext& context) {
    auto& tcp = beast::get_lowest_layer(stream);
    for (;;) {
        if (buffer.size() == 0) {
            tcp.expires_after(HTTP1_IDLE_TIMEOUT);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(8192), use_tuple);
            if (ec)
                co_return;
            buffer.commit(n);
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(HTTP1_HEADER_LIMIT);
        tcp.expires_after(HTTP1_HEAD_TIMEOUT);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        tcp.expires_never();
        if (ec)
            co_return; // a protocol error or a client that left: drop the connection

        const auto& message = parser.get();
        const bool http10 = message.version() < 11;
        const bool closing = http10 || !message.keep_alive();
        std::stop_source stop;
        Request request{method_from_name(message.method_string()), std::string{message.target()},
                        stop.get_token()};
        const Method method = request.method;
        auto response = co_await answer_watching(stream, buffer, context, std::move(request), stop);
        if (!response)
            co_return;
        const bool written =
            co_await write_response(stream, method, *response, http10, closing, context.dates);
        if (!written)
            co_return;
        if (closing) {
            tcp.expires_after(SHUTDOWN_TIMEOUT);
            co_await stream.async_shutdown(use_tuple);
            co_return;
        }
    }
}

} // namespace quillmere::net
