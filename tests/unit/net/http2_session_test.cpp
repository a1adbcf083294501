#include "net/http2_session.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <map>
#include <string>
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

    Client() {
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
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Client() { nghttp2_session_del(session_); }

    std::int32_t request(std::string_view method, std::string_view path) {
        const auto nv = [](std::string_view name, std::string_view value) {
            return nghttp2_nv{
                const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
                name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        const nghttp2_nv headers[] = {nv(":method", method), nv(":path", path),
                                      nv(":scheme", "https"), nv(":authority", "localhost")};
        return nghttp2_submit_request(session_, nullptr, headers, std::size(headers), nullptr,
                                      nullptr);
    }

    void reset(std::int32_t id) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }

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
            std::string to_client;
            if (!server.collect_output(to_client))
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
    nghttp2_session* session_ = nullptr;
};

struct Events {
    std::vector<std::tuple<std::int32_t, Method, std::string>> requests;
    std::vector<std::int32_t> closed;
    std::vector<std::int32_t> drained;

    Http2Session::Events callbacks() {
        return {.request = [this](std::int32_t id, Method m,
                                  std::string t) { requests.emplace_back(id, m, std::move(t)); },
                .closed = [this](std::int32_t id) { closed.push_back(id); },
                .drained = [this](std::int32_t id) { drained.push_back(id); }};
    }
};

using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;

TEST(Http2Session, AnswersRequestsWithFixedBodiesAndHeads) {
    Events events;
    Http2Session server{events.callbacks()};
    Client client;
    const auto get = client.request("GET", "/a?b=1");
    const auto head = client.request("HEAD", "/styles.css");
    const auto post = client.request("post", "/");
    ASSERT_TRUE(client.exchange(server));
    ASSERT_EQ(events.requests.size(), 3u);
    EXPECT_EQ(events.requests[0], std::make_tuple(get, Method::get, std::string{"/a?b=1"}));
    EXPECT_EQ(events.requests[1], std::make_tuple(head, Method::head, std::string{"/styles.css"}));
    EXPECT_EQ(events.requests[2], std::make_tuple(post, Method::other, std::string{"/"}));

    const HeaderList headers{{"content-type", "text/plain"}, {"content-length", "5"}};
    Http2Body fixed{.kind = Http2Body::Kind::fixed, .owned = "hello", .fixed = {}};
    EXPECT_TRUE(server.submit_response(get, 200, headers, std::move(fixed)));
    EXPECT_TRUE(server.submit_response(head, 200, headers, Http2Body{}));
    EXPECT_TRUE(server.submit_response(post, 405, HeaderList{{"allow", "GET,HEAD"}}, Http2Body{}));
    ASSERT_TRUE(client.exchange(server));

    EXPECT_EQ(client.answers[get].headers[":status"], "200");
    EXPECT_EQ(client.answers[get].headers["content-type"], "text/plain");
    EXPECT_EQ(client.answers[get].body, "hello");
    EXPECT_TRUE(client.answers[get].closed);
    EXPECT_EQ(client.answers[head].headers["content-length"], "5");
    EXPECT_EQ(client.answers[head].body, "");
    EXPECT_TRUE(client.answers[head].closed);
    EXPECT_EQ(client.answers[post].headers[":status"], "405");
    EXPECT_EQ(client.answers[post].headers["allow"], "GET,HEAD");
    EXPECT_EQ(events.closed.size(), 3u);
}

TEST(Http2Session, StreamsBodyTextAsItComes) {
    Events events;
    Http2Session server{events.callbacks()};
    Client client;
    const auto id = client.request("GET", "/api/simulate/stream");
    ASSERT_TRUE(client.exchange(server));
    ASSERT_TRUE(server.submit_response(
        id, 200, HeaderList{{"content-type", "text/event-stream"}},
        Http2Body{.kind = Http2Body::Kind::stream, .owned = {}, .fixed = {}}));
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].headers[":status"], "200");
    EXPECT_FALSE(client.answers[id].closed);

    ASSERT_TRUE(server.push_stream_data(id, "data: 1\n\n", false));
    EXPECT_EQ(server.pending_stream_bytes(id), 9u);
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(server.pending_stream_bytes(id), 0u);
    EXPECT_EQ(events.drained, std::vector<std::int32_t>{id});
    EXPECT_EQ(client.answers[id].body, "data: 1\n\n");

    ASSERT_TRUE(server.push_stream_data(id, "data: 2\n\n", true));
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(client.answers[id].body, "data: 1\n\ndata: 2\n\n");
    EXPECT_TRUE(client.answers[id].closed);
    EXPECT_FALSE(server.is_open(id));
}

TEST(Http2Session, ReportsStreamsTheClientResets) {
    Events events;
    Http2Session server{events.callbacks()};
    Client client;
    const auto id = client.request("GET", "/api/simulate");
    ASSERT_TRUE(client.exchange(server));
    EXPECT_TRUE(server.is_open(id));
    client.reset(id);
    ASSERT_TRUE(client.exchange(server));
    EXPECT_EQ(events.closed, std::vector<std::int32_t>{id});
    EXPECT_FALSE(server.is_open(id));
    EXPECT_FALSE(server.submit_response(id, 200, HeaderList{}, Http2Body{}));
}

TEST(Http2Session, RefusesBytesThatAreNotHttp2) {
    Events events;
    Http2Session server{events.callbacks()};
    const std::string garbage = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_FALSE(
        server.receive({reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()}));
}

} // namespace
} // namespace quillmere::net
