#include "net/respond.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>

namespace quillmere::net {
namespace {

/// A handler that throws is answered with 503, its reason and retry-after; the serving layer never
/// sees the exception.
TEST(RespondNow, AnswersAHandlerThatThrowsWith503) {
    const struct {
        const char* what;
        Handler handler;
        std::string_view reason;
    } cases[] = {
        {"out of memory", [](const Request&) -> Response { throw std::bad_alloc{}; },
         "not enough memory for this request"},
        {"a standard exception",
         [](const Request&) -> Response { throw std::runtime_error{"broken"}; },
         "the request could not be served"},
        {"anything else", [](const Request&) -> Response { throw 7; },
         "the request could not be served"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Route route{.path = "/x", .handler = c.handler};
        const auto response =
            respond_now(Dispatch{.action = Dispatch::Action::run, .route = &route}, Request{});
        EXPECT_EQ(response.status, 503u);
        EXPECT_EQ(fixed_text(response.body), c.reason);
        const HeaderList expected{{"content-type", TEXT_PLAIN}, {"retry-after", "2"}};
        EXPECT_TRUE(std::equal(response.headers.begin(), response.headers.end(), expected.begin(),
                               expected.end()));
    }
}

} // namespace
} // namespace quillmere::net
