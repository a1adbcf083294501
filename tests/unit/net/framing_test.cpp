#include "net/framing.hpp"
#include "queue_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmere::net {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fields_of(const FramedResponse& framed) {
    Fields fields;
    framed.each_field([&fields](std::string_view name, std::string_view value) {
        fields.emplace_back(name, value);
    });
    return fields;
}

TEST(FrameResponse, DecidesFieldsAndBodyModeForEveryProtocol) {
    constexpr const char* DATE = "Tue, 15 Dec 2026 09:00:00 GMT";
    const auto text = [] {
        return Response{.status = 200,
                        .headers = {{"content-type", "text/css"}},
                        .body = std::string_view{"abc"}};
    };
    const auto stream = [] {
        return Response{
            .status = 200,
            .headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}},
            .body = EventStream{QueueFeed{}.source()}};
    };
    const auto empty = [] { return Response{.status = 405, .headers = {{"allow", "GET,HEAD"}}}; };
    const Fields css{{"content-type", "text/css"}, {"content-length", "3"}, {"date", DATE}};
    const Fields events_chunked{{"content-type", "text/event-stream"},
                                {"cache-control", "no-cache"},
                                {"transfer-encoding", "chunked"},
                                {"date", DATE}};
    const Fields events_raw{
        {"content-type", "text/event-stream"}, {"cache-control", "no-cache"}, {"date", DATE}};
    const auto with_close = [](Fields fields) {
        fields.emplace_back("connection", "close");
        return fields;
    };
    const struct {
        const char* name;
        Response response;
        Method method;
        Protocol protocol;
        bool keep_alive;
        Fields fields;
        BodyMode body;
        bool close;
    } cases[] = {
        {"text, 1.1", text(), Method::get, Protocol::http11, true, css, BodyMode::fixed, false},
        {"text, 1.1, closing", text(), Method::get, Protocol::http11, false, with_close(css),
         BodyMode::fixed, true},
        {"text, 1.0", text(), Method::get, Protocol::http10, true, with_close(css), BodyMode::fixed,
         true},
        {"text, h2", text(), Method::get, Protocol::http2, true, css, BodyMode::fixed, false},
        {"text, HEAD", text(), Method::head, Protocol::http11, true, css, BodyMode::none, false},
        {"text, HEAD, h2", text(), Method::head, Protocol::http2, true, css, BodyMode::none, false},
        {"stream, 1.1", stream(), Method::get, Protocol::http11, true, events_chunked,
         BodyMode::chunked, false},
        {"stream, 1.0", stream(), Method::get, Protocol::http10, true, with_close(events_raw),
         BodyMode::until_close, true},
        {"stream, h2", stream(), Method::get, Protocol::http2, true, events_raw,
         BodyMode::until_close, false},
        {"stream, HEAD", stream(), Method::head, Protocol::http11, true, events_chunked,
         BodyMode::none, false},
        {"stream, HEAD, h2", stream(), Method::head, Protocol::http2, true, events_raw,
         BodyMode::none, false},
        {"empty",
         empty(),
         Method::other,
         Protocol::http11,
         true,
         {{"allow", "GET,HEAD"}, {"content-length", "0"}, {"date", DATE}},
         BodyMode::fixed,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framed = frame_response(c.response, c.method, c.protocol, c.keep_alive, DATE);
        EXPECT_EQ(framed.status, c.response.status);
        EXPECT_EQ(fields_of(framed), c.fields);
        EXPECT_EQ(framed.body, c.body);
        EXPECT_EQ(framed.close, c.close);
    }
}

TEST(FrameResponse, WritesLongLengthsWhole) {
    const std::string big(1'000'123, 'x');
    const Response response{.status = 200, .headers = {}, .body = std::string_view{big}};
    const auto framed = frame_response(response, Method::get, Protocol::http2, true, "d");
    EXPECT_EQ(fields_of(framed), (Fields{{"content-length", "1000123"}, {"date", "d"}}));
}

} // namespace
} // namespace quillmere::net
