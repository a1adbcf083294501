#include "net/router.hpp"

#include <gtest/gtest.h>

namespace quillmere::net {
namespace {

Response answer_with(std::string_view marker) {
    return Response{.status = 200, .headers = {}, .body = marker};
}

TEST(Router, MatchesExactPathsAndFallsBack) {
    const Router router{{{"/", [](const Request&) { return answer_with("index"); }},
                         {"/app.js", [](const Request&) { return answer_with("script"); }},
                         {"/api/simulate", [](const Request&) { return answer_with("simulate"); },
                          RunOn::blocking_pool}},
                        {"", [](const Request&) { return answer_with("fallback"); }}};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "index"},
        {"/?x=1", "index"},
        {"/app.js", "script"},
        {"/app.js?v=1?w", "script"},
        {"/app.js/", "fallback"},
        {"/APP.JS", "fallback"},
        {"/api/simulate", "simulate"},
        {"/api/simulate/", "fallback"},
        {"/api%2Fsimulate", "fallback"},
        {"", "fallback"},
        {"*", "fallback"},
        {"https://127.0.0.1:3000/app.js", "script"},
        {"HTTPS://localhost/app.js?x", "script"},
        {"https://localhost", "index"},
        {"mailto:x/app.js", "fallback"},
        {"?/app.js", "fallback"},
    };
    for (const auto& [target, marker] : cases) {
        SCOPED_TRACE(target);
        const Request request{Method::get, std::string{target}, {}};
        const auto& route = router.match(request);
        EXPECT_EQ(std::get<std::string_view>(route.handler(request).body), marker);
    }
}

TEST(Request, SplitsPathAndQueryAtTheFirstMark) {
    const struct {
        std::string_view target, path, query;
    } cases[] = {
        {"/api/simulate?rounds=5", "/api/simulate", "rounds=5"},
        {"/a?b?c", "/a", "b?c"},
        {"/a?", "/a", ""},
        {"/a", "/a", ""},
        {"*", "", ""},
        {"http://x/y?z", "/y", "z"},
        {"https://x?z=1", "/", "z=1"},
        {"localhost:3000", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Request request{Method::get, std::string{c.target}, {}};
        EXPECT_EQ(request.path(), c.path);
        EXPECT_EQ(request.query(), c.query);
    }
}

TEST(Router, MethodNotAllowedHasOnlyTheAllowHeader) {
    const auto response = Router::method_not_allowed();
    EXPECT_EQ(response.status, 405u);
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].name, "allow");
    EXPECT_EQ(response.headers[0].value, "GET,HEAD");
    EXPECT_EQ(std::get<std::string_view>(response.body), "");
}

} // namespace
} // namespace quillmere::net
