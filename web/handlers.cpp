/*
 * Answers requests for the page, its style sheet and its script from texts embedded in the
 * program. Each response starts in from_text() as plain text, and set_content_type() then replaces
 * that label with the right one.
 */
#include "handlers.hpp"

#include "assets.hpp"
#include "web/app.js.hpp"
#include "web/index.html.hpp"
#include "web/styles.css.hpp"

#include <stdexcept>

namespace quillmere::web {

// These are visible to other source files only because assets.hpp declares them extern first; a
// plain const at namespace scope would stay local to this one.
const std::string_view INDEX_HTML = embedded::INDEX_HTML;
const std::string_view STYLES_CSS = embedded::STYLES_CSS;
const std::string_view APP_JS = embedded::APP_JS;

namespace {

constexpr std::string_view TEXT_HTML = "text/html; charset=utf-8";
constexpr std::string_view TEXT_CSS = "text/css; charset=utf-8";
constexpr std::string_view APPLICATION_JAVASCRIPT = "application/javascript; charset=utf-8";

/// A static text becomes a 200 response labelled as plain text.
net::Response from_text(std::string_view body) {
    return net::Response{
        .status = 200, .headers = {{"content-type", net::TEXT_PLAIN}}, .body = body};
}

/// Replaces the content-type label, so that the response carries exactly one.
void set_content_type(net::Response& response, std::string_view value) {
    for (auto& header : response.headers) {
        if (header.name == "content-type") {
            header.value = value;
            return;
        }
    }
    // Reached only when no label exists yet; responses from from_text() already have one.
    response.headers.push_back({"content-type", value});
}

} // namespace

net::Response text_response(std::string_view body, std::string_view content_type) {
    auto response = from_text(body);
    // This refuses line breaks (13 and 10), which would end the header line early, as well as DEL
    // (0x7F) and all non-ASCII bytes.
    for (const char c : content_type) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            throw std::invalid_argument{"content type holds a byte that a header cannot carry"};
    }
    set_content_type(response, content_type);
    return response;
}

net::Response index(const net::Request& /*request*/) {
    auto response = from_text(INDEX_HTML);
    // Sets the label without the byte check of text_response(); TEXT_HTML is a constant of
    // printable ASCII.
    set_content_type(response, TEXT_HTML);
    return response;
}

net::Response styles(const net::Request& /*request*/) {
    return text_response(STYLES_CSS, TEXT_CSS);
}

net::Response app_js(const net::Request& /*request*/) {
    return text_response(APP_JS, APPLICATION_JAVASCRIPT);
}

} // namespace quillmere::web
