#include "net/http2_session.hpp"
#include "net/progress_floor.hpp"
#include "queue_source.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere::net {
namespace {

/// An nghttp2 client that talks to the session in memory.
class Client {
  public:
    struct Answer {
        std::map<std::string, std::string> headers;
        std::string body;
        bool closed = false;
        std::uint32_t error = 0;
    };

    /// `window`: the initial flow-control window the client announces for its streams.
    /// `reads`: whether it reopens the window as data arrives, as a client that reads does.
    explicit Client(std::uint32_t window = 65535, bool reads = true) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(
            callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                          std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                          std::uint8_t, void* self) {
                static_cast<Client*>(self)->answers[frame->hd.stream_id].headers.emplace(
                    std::string(reinterpret_cast<const char*>(name), namelen),
                    std::string(reinterpret_cast<const char*>(value), valuelen));
                return 0;
            });
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
            callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                          std::size_t len, void* self) {
                static_cast<Client*>(self)->answers[id].body.append(
                    reinterpret_cast<const char*>(data), len);
                return 0;
            });
        nghttp2_session_callbacks_set_on_stream_close_callback(
            callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t error, void* self) {
                auto& answer = static_cast<Client*>(self)->answers[id];
                answer.closed = true;
                answer.error = error;
                return 0;
            });
        nghttp2_option* option = nullptr;
        nghttp2_option_new(&option);
        nghttp2_option_set_no_auto_window_update(option, reads ? 0 : 1);
        nghttp2_session_client_new2(&session_, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    }
    ~Client() { nghttp2_session_del(session_); }

    std::int32_t request(std::string_view method, std::string_view path) {
        return submit(method, path, NGHTTP2_FLAG_END_STREAM);
    }

    /// A request whose head does not end its stream: it stays in `receiving`.
    std::int32_t request_without_end(std::string_view method, std::string_view path) {
        return submit(method, path, NGHTTP2_FLAG_NONE);
    }

    /// A CONNECT request (no path or scheme) whose head does not end its stream.
    std::int32_t connect_without_end() {
        const nghttp2_nv headers[] = {nv(":method", "CONNECT"), nv(":authority", "localhost:443")};
        return nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, -1, nullptr, headers,
                                      std::size(headers), nullptr);
    }

    /// Sends `text` as the rest of the request body of stream `id`, and ends the stream.
    void end_body(std::int32_t id, std::string text) {
        body_ = std::move(text);
        nghttp2_data_provider provider{};
        provider.source.ptr = &body_;
        provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                    std::size_t length, std::uint32_t* flags,
                                    nghttp2_data_source* source, void*) -> ssize_t {
            auto& rest = *static_cast<std::string*>(source->ptr);
            const std::size_t n = std::min(length, rest.size());
            std::memcpy(buf, rest.data(), n);
            rest.erase(0, n);
            if (rest.empty())
                *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        };
        nghttp2_submit_data(session_, NGHTTP2_FLAG_END_STREAM, id, &provider);
    }

    /// Lets `n` more bytes of stream `id` come, and of the connection, as a client that reads by
    /// hand does.
    void open_window(std::int32_t id, std::int32_t n) {
        nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, id, n);
        nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, 0, n);
    }

    void reset(std::int32_t id) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }

    bool exchange(const std::unique_ptr<Http2Session>& server) { return exchange(*server); }

    /// Moves bytes both ways until neither side has anything to say.
    bool exchange(Http2Session& server) {
        for (;;) {
            std::string to_server;
            const std::uint8_t* data = nullptr;
            ssize_t n = 0;
            while ((n = nghttp2_session_mem_send(session_, &data)) > 0)
                to_server.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (!to_server.empty() &&
                !server.receive(
                    {reinterpret_cast<const std::uint8_t*>(to_server.data()), to_server.size()}))
                return false;
            server.resume_streams();
            std::string to_client;
            if (!server.collect_output(to_client, 1 << 20))
                return false;
            if (!to_client.empty())
                nghttp2_session_mem_recv(session_,
                                         reinterpret_cast<const std::uint8_t*>(to_client.data()),
                                         to_client.size());
            if (to_server.empty() && to_client.empty())
                return true;
        }
    }

    std::map<std::int32_t, Answer> answers;

  private:
    static nghttp2_nv nv(std::string_view name, std::string_view value) {
        return nghttp2_nv{
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
            name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
    }

    std::int32_t submit(std::string_view method, std::string_view path, std::uint8_t flags) {
        const nghttp2_nv headers[] = {nv(":method", method), nv(":path", path),
                                      nv(":scheme", "https"), nv(":authority", "localhost")};
        return nghttp2_submit_headers(session_, flags, -1, nullptr, headers, std::size(headers),
                                      nullptr);
    }

    nghttp2_session* session_ = nullptr;
    std::string body_; ///< what end_body has still to send
};

/// The connection's side of a session: the streams whose requests arrived, and whether the
/// session asked to be woken for records.
struct Host {
    std::vector<std::int32_t> ready;
    std::shared_ptr<int> wakes = std::make_shared<int>(0);

    std::unique_ptr<Http2Session> session() {
        auto made = Http2Session::create([this](std::int32_t id) { ready.push_back(id); },
                                         [wakes = wakes] { return Task{[wakes] { ++*wakes; }}; });
        if (!made)
            throw std::runtime_error{made.error()};
        return std::move(*made);
    }
};

Response text(std::string_view body) {
    return Response{.status = 200, .headers = {{"content-type", "text/plain"}}, .body = body};
}

constexpr std::string_view DATE = "Tue, 15 Dec 2026 09:00:00 GMT";

/// A session with one event stream open: the client asked for /api/simulate/stream, and the
/// server took the request and answered it with `head`, whose body takes `feed`'s records.
struct OpenStream {
    explicit OpenStream(std::uint32_t window = 65535, bool reads = true) : client{window, reads} {}

    /// Call through ASSERT_NO_FATAL_FAILURE.
    void open(Response head = Response{.status = 200}) {
        id = client.request("GET", "/api/simulate/stream");
        ASSERT_TRUE(client.exchange(server));
        ASSERT_TRUE(server->take_request(id));
        head.body = EventStream{feed.source()};
        ASSERT_TRUE(server->respond(id, std::move(head), Method::get, DATE));
    }

    Host host;
    std::unique_ptr<Http2Session> server = host.session();
    Client client;
    QueueFeed feed;
    std::int32_t id = 0;
};

TEST(Http2Session, AnswersRequestsWithFixedBodiesAndHeads) {
    Host host;
    auto server = host.session();
    Client client;
    const auto get = client.request("GET", "/a?b=1");
    const auto head = client.request("HEAD", "/styles.css");
    const auto post = client.request("post", "/");
    ASSERT_TRUE(client.exchange(server));
    ASSERT_EQ(host.ready, (std::vector<std::int32_t>{get, head, post}));
    const struct {
        std::int32_t id;
        Method method;
        std::string_view target;
    } expected[] = {{get, Method::get, "/a?b=1"},
                    {head, Method::head, "/styles.css"},
                    {post, Method::other, "/"}};
    for (const auto& e : expected) {
        const auto request = server->take_request(e.id);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, e.method);
        EXPECT_EQ(request->target, e.target);
        EXPECT_FALSE(server->take_request(e.id)); // taken once
        EXPECT_EQ(server->state(e.id), Http2StreamState::handling);
    }

    EXPECT_TRUE(server->respond(get, text("hello"), Method::get, DATE));
    EXPECT_FALSE(server->respond(get, text("again"), Method::get, DATE)); // answered once
    EXPECT_EQ(server->state(get), Http2StreamState::sending);
    EXPECT_TRUE(server->respond(head, text("hello"), Method::head, DATE));
    EXPECT_TRUE(server->respond(post, Response{.status = 405, .headers = {{"allow", "GET,HEAD"}}},
                                Method::other, DATE));
    ASSERT_TRUE(client.exchange(server));

    EXPECT_EQ(client.answers[get].headers[":status"], "200");
    EXPECT_EQ(client.answers[get].headers["content-type"], "text/plain");
    EXPECT_EQ(client.answers[get].headers["content-length"], "5");
    EXPECT_EQ(client.answers[get].headers["date"], DATE);
    EXPECT_EQ(client.answers[get].body, "hello");
    EXPECT_TRUE(client.answers[get].closed);
    EXPECT_EQ(client.answers[head].headers["content-length"], "5");
    EXPECT_EQ(client.answers[head].body, "");
    EXPECT_TRUE(client.answers[head].closed);
    EXPECT_EQ(client.answers[post].headers[":status"], "405");
    EXPECT_EQ(client.answers[post].headers["allow"], "GET,HEAD");
    EXPECT_EQ(client.answers[post].headers["content-length"], "0");
    EXPECT_EQ(server->open_streams(), 0u);
}

TEST(Http2Session, SendsLargeBodiesWhole) {
    Host host;
    auto server = host.session();
    Client client;
    const auto id = client.request("GET", "/big");
    ASSERT_TRUE(client.exchange(server));
    ASSERT_TRUE(server->take_request(id));
    std::string big(1'000'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997)
        big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(server->respond(id, Response{.status = 200, .headers = {}, .body = big},
                                Method::get, DATE));
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].body, big);
}

TEST(Http2Session, TakesRecordsOnlyWhenFramesAreWanted) {
    OpenStream stream;
    ASSERT_NO_FATAL_FAILURE(
        stream.open({.status = 200, .headers = {{"content-type", "text/event-stream"}}}));
    auto& [host, server, client, feed, id] = stream;
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].headers[":status"], "200");
    EXPECT_EQ(client.answers[id].headers.count("content-length"), 0u);
    EXPECT_FALSE(client.answers[id].closed);
    EXPECT_EQ(server->state(id), Http2StreamState::streaming);
    EXPECT_EQ(*host.wakes, 0); // asked for a wake-up, not woken yet

    feed.push("data: 1\n\n");
    EXPECT_EQ(*host.wakes, 1);
    feed.push("data: 2\n\n");
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].body, "data: 1\n\ndata: 2\n\n");
    EXPECT_EQ(feed.queued(), 0u);

    feed.push("data: 3\n\n");
    feed.finish();
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].body, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
    EXPECT_TRUE(client.answers[id].closed);
    EXPECT_EQ(server->state(id), std::nullopt);
}

/// Records are made when the client can take them: a record is taken only when some of it fits in
/// the client's window.
TEST(Http2Session, TakesNoRecordWhileTheClientReadsNothing) {
    for (const std::uint32_t window : {0u, 200u}) {
        SCOPED_TRACE(window);
        OpenStream stream{window, false};
        ASSERT_NO_FATAL_FAILURE(stream.open());
        auto& [host, server, client, feed, id] = stream;
        const std::string record = "data: 0123456789\n\n";
        for (int i = 0; i < 40; ++i)
            feed.push(record);
        ASSERT_TRUE(client.exchange(server));
        EXPECT_EQ(client.answers[id].headers[":status"], "200");
        EXPECT_EQ(client.answers[id].body.size(), window);
        // The records the client has had some of, and no more, are taken.
        const std::size_t reached = (window + record.size() - 1) / record.size();
        EXPECT_EQ(40 - feed.queued(), reached);
    }
}

TEST(Http2Session, AResetStopsTheHandlerOrTheStreamAtAnyStep) {
    for (const auto step :
         {Http2StreamState::receiving, Http2StreamState::handling, Http2StreamState::streaming}) {
        SCOPED_TRACE(static_cast<int>(step));
        Host host;
        auto server = host.session();
        Client client;
        const auto id = step == Http2StreamState::receiving
                            ? client.request_without_end("GET", "/api/simulate")
                            : client.request("GET", "/api/simulate");
        ASSERT_TRUE(client.exchange(server));
        EXPECT_EQ(server->state(id), step == Http2StreamState::receiving
                                         ? Http2StreamState::receiving
                                         : Http2StreamState::ready);
        std::optional<Request> request;
        std::optional<QueueFeed> feed;
        if (step != Http2StreamState::receiving)
            request = server->take_request(id);
        if (step == Http2StreamState::streaming) {
            feed.emplace();
            ASSERT_TRUE(
                server->respond(id, Response{.status = 200, .body = EventStream{feed->source()}},
                                Method::get, DATE));
            ASSERT_TRUE(client.exchange(server));
        }
        client.reset(id);
        ASSERT_TRUE(client.exchange(server));
        EXPECT_EQ(server->state(id), std::nullopt);
        EXPECT_EQ(server->open_streams(), 0u);
        if (request) {
            EXPECT_TRUE(request->stop.stop_requested());
        }
        if (feed) {
            EXPECT_TRUE(feed->source_gone());
        }
        EXPECT_FALSE(server->take_request(id));
        EXPECT_FALSE(server->respond(id, text("late"), Method::get, DATE));
        // Only a request whose head and end arrived was handed on, once.
        EXPECT_EQ(host.ready, step == Http2StreamState::receiving ? std::vector<std::int32_t>{}
                                                                  : std::vector<std::int32_t>{id});
    }
}

/// One frame: 9 header bytes and a payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(payload.size() >> 16));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size()));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (const int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>(stream >> shift));
    return out.append(payload);
}

/// The error code of the first GOAWAY frame in `bytes`, if there is one.
std::optional<std::uint32_t> goaway_code(std::string_view bytes) {
    while (bytes.size() >= 9) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        if (bytes.size() < 9 + length)
            break;
        if (byte(3) == NGHTTP2_GOAWAY && length >= 8)
            return (std::uint32_t{byte(13)} << 24) | (byte(14) << 16) | (byte(15) << 8) | byte(16);
        bytes.remove_prefix(9 + length);
    }
    return std::nullopt;
}

TEST(Http2Session, EndsTheConnectionWhenAStreamIdGoesBackwards) {
    // A request head, HPACK-encoded from the static table: GET, https, /, and an authority.
    const std::string block = "\x82\x87\x84\x41\x09localhost";
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const std::string settings = frame(NGHTTP2_SETTINGS, 0, 0, "");
    const std::string end_headers_and_stream = {NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM};
    const struct {
        std::vector<std::uint32_t> ids;
        std::optional<std::uint32_t> goaway;
    } cases[] = {
        {{1, 3, 5}, std::nullopt},
        {{5, 3}, NGHTTP2_PROTOCOL_ERROR},
        {{1, 7, 5}, NGHTTP2_PROTOCOL_ERROR},
    };
    for (const auto& c : cases) {
        Host host;
        auto server = host.session();
        std::string bytes = preface + settings;
        for (const auto id : c.ids)
            bytes += frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, id,
                           block);
        ASSERT_TRUE(
            server->receive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        std::string out;
        ASSERT_TRUE(server->collect_output(out, 1 << 20));
        EXPECT_EQ(goaway_code(out), c.goaway);
        EXPECT_EQ(server->alive(), !c.goaway.has_value());
    }
}

TEST(Http2Session, GoesAwayPolitely) {
    Host host;
    auto server = host.session();
    Client client;
    ASSERT_TRUE(client.exchange(server));
    server->go_away();
    std::string out;
    ASSERT_TRUE(server->collect_output(out, 1 << 20));
    EXPECT_EQ(goaway_code(out), std::uint32_t{NGHTTP2_NO_ERROR});
    EXPECT_FALSE(server->alive());
}

/// A refused method is answered with its head alone. Its body is read and dropped until it ends,
/// or until the request's time limit, when the stream is reset.
TEST(Http2Session, AnswersARefusedMethodBeforeItsBody) {
    for (const bool connect : {false, true}) {
        for (const bool body_ends : {true, false}) {
            SCOPED_TRACE(testing::Message() << connect << body_ends);
            Host host;
            auto server = host.session();
            Client client;
            const auto id = connect ? client.connect_without_end()
                                    : client.request_without_end("POST", "/api/simulate");
            ASSERT_TRUE(client.exchange(server));
            ASSERT_EQ(host.ready, std::vector<std::int32_t>{id}); // with the head alone
            const auto request = server->take_request(id);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->method, Method::other);
            ASSERT_TRUE(server->respond(id,
                                        Response{.status = 405, .headers = {{"allow", "GET,HEAD"}}},
                                        Method::other, DATE));
            ASSERT_TRUE(client.exchange(server));
            EXPECT_EQ(client.answers[id].headers[":status"], "405");
            EXPECT_FALSE(client.answers[id].closed); // its side is still open
            if (body_ends) {
                client.end_body(id, "the body");
            } else {
                EXPECT_TRUE(server->expire(server->next_deadline()));
            }
            ASSERT_TRUE(client.exchange(server));
            EXPECT_TRUE(client.answers[id].closed);
            EXPECT_EQ(client.answers[id].error,
                      body_ends ? std::uint32_t{NGHTTP2_NO_ERROR} : std::uint32_t{NGHTTP2_CANCEL});
            EXPECT_EQ(server->open_streams(), 0u);
        }
    }
}

TEST(Http2Session, ResetsAStreamWhoseRequestDoesNotEnd) {
    Host host;
    auto server = host.session();
    Client client;
    const auto started = Http2Session::clock::now();
    const auto id = client.request_without_end("GET", "/api/simulate");
    ASSERT_TRUE(client.exchange(server));
    ASSERT_EQ(server->state(id), Http2StreamState::receiving);
    EXPECT_LE(server->next_deadline(), Http2Session::clock::now() + HTTP2_REQUEST_TIMEOUT);
    EXPECT_GE(server->next_deadline(), started + HTTP2_REQUEST_TIMEOUT);
    EXPECT_FALSE(server->expire(started + HTTP2_REQUEST_TIMEOUT - std::chrono::seconds{1}));
    EXPECT_TRUE(server->expire(server->next_deadline()));
    EXPECT_EQ(server->state(id), Http2StreamState::resetting);
    client.end_body(id, "too late"); // sent before the client learns of the reset
    ASSERT_TRUE(client.exchange(server));
    EXPECT_TRUE(client.answers[id].closed);
    EXPECT_EQ(client.answers[id].error, std::uint32_t{NGHTTP2_CANCEL});
    EXPECT_EQ(server->open_streams(), 0u);
    EXPECT_TRUE(host.ready.empty()); // its handler never started
}

/// A stream with records that the client lets none of through is reset, and what it held goes at
/// once; a stream that waits for its records has no such limit.
TEST(Http2Session, ResetsAStreamThatCannotSendAndFreesItsRecordsAtOnce) {
    for (const std::uint32_t window : {0u, 65535u}) {
        SCOPED_TRACE(window);
        OpenStream stream{window};
        ASSERT_NO_FATAL_FAILURE(stream.open());
        auto& [host, server, client, feed, id] = stream;
        if (window == 0) {
            feed.push("data: x\n\n");
        }
        ASSERT_TRUE(client.exchange(server));
        const auto later = Http2Session::clock::now() + PROGRESS_LIMITS.grace +
                           PROGRESS_LIMITS.window + std::chrono::seconds{1};
        if (window != 0) { // nothing to send: it waits for its producer, for as long as it takes
            EXPECT_EQ(server->next_deadline(), Http2Session::clock::time_point::max());
            EXPECT_FALSE(server->expire(later));
            continue;
        }
        EXPECT_LE(server->next_deadline(), later);
        ASSERT_TRUE(server->expire(later));
        EXPECT_EQ(server->state(id), Http2StreamState::resetting);
        EXPECT_TRUE(feed.source_gone()); // before the reset is even written
        ASSERT_TRUE(client.exchange(server));
        EXPECT_TRUE(client.answers[id].closed);
        EXPECT_EQ(client.answers[id].error, std::uint32_t{NGHTTP2_CANCEL});
        EXPECT_EQ(server->open_streams(), 0u);
    }
}

TEST(Http2Session, RefusesBytesThatAreNotHttp2) {
    Host host;
    auto server = host.session();
    const std::string garbage = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_FALSE(
        server->receive({reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()}));
}

} // namespace
} // namespace quillmere::net

namespace quillmere::net {
namespace {

/// A client that opens its window by hand, `per_second` bytes each (pretended) second, for a
/// fixed body: its stream is reset once it takes less than the floor rate, and window updates
/// alone are no progress.
TEST(Http2Session, ResetsAStreamWhoseClientTakesLessThanTheFloor) {
    const std::string body(100000, 'x');
    const struct {
        std::int32_t per_second;
        int every; ///< seconds between window updates
        bool reset;
    } cases[] = {
        {480, 1, false}, // twice the floor
        {1, 55, true},   // a byte now and then
        {100, 1, true},  // under the floor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.per_second);
        Host host;
        auto server = host.session();
        Client client{0, false};
        const auto id = client.request("GET", "/big");
        ASSERT_TRUE(client.exchange(server));
        ASSERT_TRUE(server->take_request(id));
        const auto start = Http2Session::clock::now();
        ASSERT_TRUE(server->respond(id, text(body), Method::get, DATE));
        bool reset = false;
        for (int t = 1; t <= 200 && !reset; ++t) {
            if (t % c.every == 0)
                client.open_window(id, c.per_second);
            ASSERT_TRUE(client.exchange(server));
            reset = server->expire(start + std::chrono::seconds{t});
        }
        ASSERT_TRUE(client.exchange(server));
        EXPECT_EQ(reset, c.reset);
        EXPECT_EQ(client.answers[id].closed, c.reset);
        if (c.reset) {
            EXPECT_EQ(client.answers[id].error, std::uint32_t{NGHTTP2_CANCEL});
            EXPECT_EQ(server->open_streams(), 0u);
        } else {
            EXPECT_EQ(client.answers[id].body.size(), 200u * 480u);
        }
    }
}

/// Frames that carry nothing end the connection past a hundred in a second; frames that carry
/// something, however many, do not.
TEST(Http2Session, EndsTheConnectionOnAFloodOfFramesThatCarryNothing) {
    const std::string block = "\x82\x87\x84\x41\x09localhost"; // GET https / localhost
    const std::string preface =
        std::string{"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"} + frame(NGHTTP2_SETTINGS, 0, 0, "");
    const std::string open_stream = frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, block);
    const std::string reset_stream = frame(NGHTTP2_RST_STREAM, 0, 1, std::string{"\0\0\0\x08", 4});
    const std::string update = frame(NGHTTP2_WINDOW_UPDATE, 0, 1, std::string{"\0\0\0\x01", 4});
    const struct {
        const char* what;
        std::string start;
        std::string each;
        int count;
        bool server_resets; ///< the server resets the stream (its request did not end in time)
        bool calm;
    } cases[] = {
        {"empty DATA", open_stream, frame(NGHTTP2_DATA, 0, 1, ""), 150, false, true},
        {"a few empty DATA", open_stream, frame(NGHTTP2_DATA, 0, 1, ""), 50, false, false},
        {"DATA with a byte", open_stream, frame(NGHTTP2_DATA, 0, 1, "x"), 150, false, false},
        {"updates on an open stream", open_stream, update, 150, false, false},
        {"updates on a stream the client reset", open_stream + reset_stream, update, 150, false,
         true},
        {"DATA on a stream the server reset", open_stream, frame(NGHTTP2_DATA, 0, 1, "x"), 150,
         true, true},
        {"PRIORITY on a reset stream", open_stream + reset_stream,
         frame(NGHTTP2_PRIORITY, 0, 1, std::string{"\0\0\0\0\x10", 5}), 150, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        auto server = host.session();
        const auto feed = [&server](const std::string& bytes) {
            return server->receive(
                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        };
        std::string out;
        ASSERT_TRUE(feed(preface + c.start));
        if (c.server_resets) {
            ASSERT_TRUE(server->expire(Http2Session::clock::now() + HTTP2_REQUEST_TIMEOUT));
            ASSERT_TRUE(server->collect_output(out, 1 << 20));
            ASSERT_EQ(server->open_streams(), 0u);
        }
        std::string flood;
        for (int n = 0; n < c.count; ++n)
            flood += c.each;
        ASSERT_TRUE(feed(flood));
        ASSERT_TRUE(server->collect_output(out, 1 << 20));
        const auto code = goaway_code(out);
        if (c.calm) {
            EXPECT_EQ(code, std::uint32_t{NGHTTP2_ENHANCE_YOUR_CALM});
            EXPECT_FALSE(server->alive());
        } else {
            EXPECT_NE(code, std::uint32_t{NGHTTP2_ENHANCE_YOUR_CALM});
        }
    }
}

} // namespace
} // namespace quillmere::net

namespace quillmere::net {
namespace {

/// An allocator that fails from its `fails_from`-th allocation on, so that every step of making a
/// session can be made to fail.
struct FailingMemory {
    static void* allocate(std::size_t size, void* self) {
        auto& memory = *static_cast<FailingMemory*>(self);
        return memory.made++ < memory.fails_from ? std::malloc(size) : nullptr;
    }
    static void* allocate_zeroed(std::size_t count, std::size_t size, void* self) {
        auto& memory = *static_cast<FailingMemory*>(self);
        return memory.made++ < memory.fails_from ? std::calloc(count, size) : nullptr;
    }
    static void* reallocate(void* old, std::size_t size, void* self) {
        auto& memory = *static_cast<FailingMemory*>(self);
        return memory.made++ < memory.fails_from ? std::realloc(old, size) : nullptr;
    }
    static void release(void* block, void* /*self*/) { std::free(block); }

    nghttp2_mem mem() { return nghttp2_mem{this, allocate, release, allocate_zeroed, reallocate}; }

    std::size_t fails_from = 0;
    std::size_t made = 0;
};

TEST(Http2Session, CreationReportsEveryAllocationThatFails) {
    bool created = false;
    std::size_t fails_from = 0;
    for (; fails_from < 100 && !created; ++fails_from) {
        SCOPED_TRACE(fails_from);
        FailingMemory memory{fails_from};
        const auto mem = memory.mem();
        auto made = Http2Session::create([](std::int32_t) {}, [] { return Task{}; }, &mem);
        created = made.has_value();
        if (!created) {
            EXPECT_EQ(made.error(), "Out of memory");
        }
    }
    EXPECT_TRUE(created);
    EXPECT_GT(fails_from, 1u); // at least the first allocation's failure was seen
}

/// A source whose every record fails to be made.
class FailingSource final : public RecordSource {
  public:
    Taken take() override { throw std::bad_alloc{}; }
    TextSource& text() noexcept override { return text_; }
    void when_ready(Task wake) override { wake(); }

  private:
    HeldText text_;
};

/// A session with one stream whose request the server has taken: it waits for its answer.
struct TakenStream {
    /// Call through ASSERT_NO_FATAL_FAILURE.
    void take(std::string_view path) {
        id = client.request("GET", path);
        ASSERT_TRUE(client.exchange(server));
        ASSERT_TRUE(server->take_request(id));
    }

    Host host;
    std::unique_ptr<Http2Session> server = host.session();
    Client client;
    std::int32_t id = 0;
};

/// What a stream is owed when its answer fails: the 503 with the reason, while its head has not
/// gone out (the handler's task failed); a reset once it has (its records cannot be made).
TEST(Http2Session, AnswersAStreamWhoseAnswerFailed) {
    const struct {
        const char* what;
        std::exception_ptr failure;
        std::string_view reason;
    } cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc{}),
         "not enough memory for this request"},
        {"any other failure", std::make_exception_ptr(std::system_error{std::error_code{}}),
         "the request could not be served"},
        {"not a standard exception", std::make_exception_ptr(7), "the request could not be served"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TakenStream stream;
        ASSERT_NO_FATAL_FAILURE(stream.take("/api/simulate"));
        auto& [host, server, client, id] = stream;
        ASSERT_TRUE(server->respond(id, unavailable_after(c.failure), Method::get, DATE));
        ASSERT_TRUE(client.exchange(server));
        const auto& answer = client.answers[id];
        EXPECT_EQ(answer.headers.at(":status"), "503");
        EXPECT_EQ(answer.headers.at("retry-after"), "2");
        EXPECT_EQ(answer.body, c.reason);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer.error, std::uint32_t{NGHTTP2_NO_ERROR});
    }

    TakenStream stream;
    ASSERT_NO_FATAL_FAILURE(stream.take("/api/simulate/stream"));
    auto& [host, server, client, id] = stream;
    ASSERT_TRUE(server->respond(
        id, Response{.status = 200, .body = EventStream{std::make_unique<FailingSource>()}},
        Method::get, DATE));
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].headers.at(":status"), "200");
    EXPECT_TRUE(client.answers[id].closed);
    EXPECT_EQ(client.answers[id].error, std::uint32_t{NGHTTP2_INTERNAL_ERROR});
    EXPECT_EQ(server->open_streams(), 0u);
}

} // namespace
} // namespace quillmere::net
