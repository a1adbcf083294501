#include "net/http1_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::net {
namespace {

using Status = Http1RequestReader::Status;

/// Feeds `bytes` in pieces of `piece` bytes, as reads would deliver them; returns the status and
/// how many bytes the request took.
std::pair<Status, std::size_t> feed_in_pieces(Http1RequestReader& reader, std::string_view bytes,
                                              std::size_t piece) {
    std::string buffered;
    std::size_t taken = 0;
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        buffered.append(bytes.substr(at, n));
        at += n;
        std::size_t used = 0;
        const auto status = reader.feed(buffered, used);
        buffered.erase(0, used);
        taken += used;
        if (status != Status::need_more || at == bytes.size())
            return {status, taken};
    }
}

/// A head of exactly `size` bytes, through its blank line.
std::string head_of_size(std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(Http1RequestReader, ReadsHeadsWholeOrInPieces) {
    const std::string request = "GET /api/simulate?rounds=5 HTTP/1.1\r\nHost: x\r\n"
                                "Origin: https://example.com\r\nSec-Fetch-Site: cross-site\r\n\r\n";
    for (const std::size_t piece : {request.size(), std::size_t{7}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        Http1RequestReader reader;
        const auto [status, used] = feed_in_pieces(reader, request, piece);
        ASSERT_EQ(status, Status::done);
        EXPECT_EQ(used, request.size());
        const auto& got = reader.request();
        EXPECT_EQ(got.method, Method::get);
        EXPECT_EQ(got.target, "/api/simulate?rounds=5");
        EXPECT_FALSE(got.http10);
        EXPECT_TRUE(got.keep_alive);
        EXPECT_EQ(got.origin, "https://example.com");
        EXPECT_EQ(got.sec_fetch_site, "cross-site");
    }
}

TEST(Http1RequestReader, KnowsVersionsMethodsAndConnectionEnds) {
    const struct {
        std::string_view request;
        Method method;
        bool http10, keep_alive;
    } cases[] = {
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", Method::head, false, true},
        {"get / HTTP/1.1\r\nHost: x\r\n\r\n", Method::other, false, true},
        {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", Method::other, false, true},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", Method::get, false, false},
        {"GET / HTTP/1.0\r\n\r\n", Method::get, true, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Method::get, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Http1RequestReader reader;
        std::size_t used = 0;
        ASSERT_EQ(reader.feed(c.request, used), Status::done);
        EXPECT_EQ(reader.request().method, c.method);
        EXPECT_EQ(reader.request().http10, c.http10);
        EXPECT_EQ(reader.request().keep_alive, c.keep_alive);
    }
}

TEST(Http1RequestReader, LimitsTheHeadToSixteenKibibytesExactly) {
    {
        Http1RequestReader reader;
        const auto head = head_of_size(HTTP1_HEAD_LIMIT);
        EXPECT_EQ(feed_in_pieces(reader, head, 4096).first, Status::done);
    }
    {
        Http1RequestReader reader;
        const auto head = head_of_size(HTTP1_HEAD_LIMIT + 1);
        EXPECT_EQ(feed_in_pieces(reader, head, 4096).first, Status::error);
    }
    {
        Http1RequestReader reader; // a head that never ends fails once it passes the limit
        const std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(HTTP1_HEAD_LIMIT, 'a');
        std::size_t used = 0;
        EXPECT_EQ(reader.feed(std::string_view{endless}.substr(0, HTTP1_HEAD_LIMIT - 1), used),
                  Status::need_more);
        EXPECT_EQ(reader.feed(endless, used), Status::error);
    }
}

TEST(Http1RequestReader, ReadsAndDropsBodiesAndLeavesTheNextRequest) {
    const std::string second = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string firsts[] = {
        "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
        "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const auto& first : firsts) {
        SCOPED_TRACE(first);
        for (const std::size_t piece : {std::size_t{1}, first.size() + second.size()}) {
            Http1RequestReader reader;
            const auto both = first + second;
            std::string buffered;
            std::size_t at = 0;
            std::size_t used = 0;
            auto status = Status::need_more;
            while (status == Status::need_more && at < both.size()) {
                buffered += both.substr(at, piece);
                at += piece;
                status = reader.feed(buffered, used);
                buffered.erase(0, used);
            }
            ASSERT_EQ(status, Status::done);
            EXPECT_EQ(reader.request().target, "/a");
            buffered += both.substr(std::min(at, both.size()));
            EXPECT_EQ(buffered, second);
            reader.reset();
            ASSERT_EQ(reader.feed(buffered, used), Status::done);
            EXPECT_EQ(reader.request().target, "/next");
            EXPECT_EQ(used, second.size());
        }
    }
}

TEST(Http1RequestReader, RefusesWhatIsNotHttp) {
    const std::string_view cases[] = {
        "\x16\x03\x01\x02\x01\x01\xfc\x03\x03\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nbad header\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
    };
    for (const auto request : cases) {
        SCOPED_TRACE(request);
        Http1RequestReader reader;
        std::size_t used = 0;
        EXPECT_EQ(reader.feed(request, used), Status::error);
    }
}

/// A head is known as soon as its blank line is here, whatever follows: a body still to come, a
/// body declared too large, or one that grows too large in its chunks.
TEST(Http1RequestReader, KnowsTheHeadBeforeTheBody) {
    const struct {
        std::string_view bytes;
        Status status;
    } cases[] = {
        {"POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", Status::need_more},
        {"PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", Status::need_more},
        {"POST /a HTTP/1.1\r\nContent-Length: 2097152\r\n\r\nabc", Status::error},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", Status::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Http1RequestReader reader;
        std::size_t used = 0;
        EXPECT_FALSE(reader.head_complete());
        EXPECT_EQ(reader.feed(c.bytes, used), c.status);
        ASSERT_TRUE(reader.head_complete());
        EXPECT_EQ(reader.request().method, Method::other);
        EXPECT_EQ(reader.request().target, "/a");
    }
    Http1RequestReader reader;
    std::size_t used = 0;
    EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\nHost: x\r\n", used), Status::need_more);
    EXPECT_FALSE(reader.head_complete());
}

} // namespace
} // namespace quillmere::net
