#include "net/dispatch.hpp"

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
        const Request request{.method = Method::get, .target = std::string{target}};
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
        const Request request{.method = Method::get, .target = std::string{c.target}};
        EXPECT_EQ(request.path(), c.path);
        EXPECT_EQ(request.query(), c.query);
        // The parts are found once; a copy's are its own, also of a text short enough to be
        // kept inside the string.
        const Request copy = request;
        EXPECT_EQ(copy.path(), c.path);
        EXPECT_EQ(copy.query(), c.query);
        if (c.target.front() == '/') {
            EXPECT_EQ(copy.path().data(), copy.target.text().data()); // a view of its own text
        }
    }
}

TEST(Dispatch, RefusesOtherMethodsThenCrossSiteCallsOfGuardedRoutes) {
    const Router router{{{"/open", [](const Request&) { return answer_with("open"); }},
                         {"/guarded", [](const Request&) { return answer_with("guarded"); },
                          RunOn::blocking_pool, Callers::same_origin}},
                        {"", [](const Request&) { return answer_with("fallback"); }}};
    using Action = Dispatch::Action;
    const struct {
        Method method;
        std::string_view target, origin, site;
        Action action;
        std::string_view marker; // for `run`
    } cases[] = {
        {Method::get, "/guarded", "", "", Action::run, "guarded"},
        {Method::head, "/guarded", "", "", Action::run, "guarded"},
        {Method::get, "/guarded", "https://127.0.0.1:3000", "same-origin", Action::run, "guarded"},
        {Method::get, "/guarded", "https://localhost:3000", "", Action::run, "guarded"},
        {Method::get, "/guarded", "", "none", Action::run, "guarded"},
        {Method::get, "/guarded", "", "same-site", Action::cross_site, ""},
        {Method::get, "/guarded", "https://127.0.0.1:3000", "same-site", Action::cross_site, ""},
        {Method::get, "/guarded", "", "some-later-value", Action::cross_site, ""},
        {Method::get, "/guarded", "", "cross-site", Action::cross_site, ""},
        {Method::get, "/guarded", "https://example.com", "", Action::cross_site, ""},
        {Method::get, "/guarded", "null", "", Action::cross_site, ""},
        {Method::get, "/guarded", "http://127.0.0.1:3000", "", Action::cross_site, ""},
        {Method::get, "/guarded", "https://127.0.0.1:30000", "", Action::cross_site, ""},
        {Method::get, "/guarded", "https://localhost:3000.example", "", Action::cross_site, ""},
        {Method::get, "/guarded", "https://127.0.0.1:3000", "cross-site", Action::cross_site, ""},
        {Method::other, "/guarded", "https://example.com", "cross-site", Action::method_not_allowed,
         ""},
        {Method::get, "/open", "https://example.com", "cross-site", Action::run, "open"},
        {Method::get, "/elsewhere", "https://example.com", "cross-site", Action::run, "fallback"},
        {Method::other, "/open", "", "", Action::method_not_allowed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.target} + " " + std::string{c.origin} + " " +
                     std::string{c.site});
        const Request request{.method = c.method,
                              .target = std::string{c.target},
                              .origin = std::string{c.origin},
                              .sec_fetch_site = std::string{c.site}};
        const auto decision = dispatch(router, request);
        ASSERT_EQ(decision.action, c.action);
        if (c.action == Action::run) {
            EXPECT_EQ(std::get<std::string_view>(decision.route->handler(request).body), c.marker);
        }
        EXPECT_EQ(decision.on_blocking_pool(), c.action == Action::run && c.marker == "guarded");
    }
}

TEST(Dispatch, SmallRequestsOfPoolRoutesRunInline) {
    constexpr SmallRequest small = [](const Request& request) noexcept {
        return request.query() == "small";
    };
    const auto answer = [](const Request&) { return answer_with("answer"); };
    const Router router{{{"/pool", answer, RunOn::blocking_pool, Callers::any_site, small},
                         {"/worker", answer, RunOn::worker, Callers::any_site, small},
                         {"/always", answer, RunOn::blocking_pool}},
                        {"", answer}};
    const struct {
        std::string_view target;
        bool on_pool;
    } cases[] = {
        {"/pool?small", false},   {"/pool?large", true}, {"/pool", true},
        {"/worker?small", false}, {"/worker", false},    {"/always?small", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Request request{.method = Method::get, .target = std::string{c.target}};
        const auto decision = dispatch(router, request);
        ASSERT_EQ(decision.action, Dispatch::Action::run);
        EXPECT_EQ(decision.on_blocking_pool(), c.on_pool);
    }
}

TEST(Dispatch, RefusalsCarryOnlyTheirOwnHeaders) {
    const auto not_allowed = refusal(Dispatch::Action::method_not_allowed);
    EXPECT_EQ(not_allowed.status, 405u);
    ASSERT_EQ(not_allowed.headers.size(), 1u);
    EXPECT_EQ(*not_allowed.headers.begin(), (Header{"allow", "GET,HEAD"}));
    EXPECT_EQ(std::get<std::string_view>(not_allowed.body), "");

    const auto cross_site = refusal(Dispatch::Action::cross_site);
    EXPECT_EQ(cross_site.status, 403u);
    ASSERT_EQ(cross_site.headers.size(), 1u);
    EXPECT_EQ(*cross_site.headers.begin(), (Header{"content-type", "text/plain; charset=utf-8"}));
    const auto text = std::get<std::string_view>(cross_site.body);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
}

} // namespace
} // namespace quillmere::net
