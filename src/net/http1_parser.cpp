#include "http1_parser.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

namespace quillmere::net {

namespace http = boost::beast::http;

struct Http1RequestReader::Parser {
    Parser() { start(); }
    void start() {
        parser.emplace();
        // The head limit is counted exactly in `feed`; Beast's own only backs it up. The body
        // limit is set once the head is read (see feed), so that a head that declares a body
        // too large still parses.
        parser->header_limit(2 * HTTP1_HEAD_LIMIT);
        parser->body_limit(boost::none);
        parser->eager(true);
    }
    std::optional<http::request_parser<http::string_body>> parser;
};

Http1RequestReader::Http1RequestReader() : parser_{std::make_unique<Parser>()} {}
Http1RequestReader::Http1RequestReader(Http1RequestReader&&) noexcept = default;
Http1RequestReader& Http1RequestReader::operator=(Http1RequestReader&&) noexcept = default;
Http1RequestReader::~Http1RequestReader() = default;

Http1Request Http1RequestReader::take() {
    Http1Request taken = std::move(request_);
    reset();
    return taken;
}

void Http1RequestReader::reset() {
    parser_->start();
    request_ = {};
    head_done_ = false;
}

Http1RequestReader::Status Http1RequestReader::feed(std::string_view input, std::size_t& used) {
    used = 0;
    auto& parser = *parser_->parser;
    if (!head_done_) {
        // The head is complete once its blank line is here; it must end within the limit.
        const auto window = input.substr(0, HTTP1_HEAD_LIMIT);
        const auto blank = window.find("\r\n\r\n");
        if (blank == std::string_view::npos)
            return input.size() >= HTTP1_HEAD_LIMIT ? Status::error : Status::need_more;
        boost::system::error_code ec;
        used = parser.put(boost::asio::buffer(input.data(), blank + 4), ec);
        if ((ec && ec != http::error::need_more) || !parser.is_header_done())
            return Status::error; // malformed, or the blank line did not end the head Beast read
        head_done_ = true;
        // A body declared over the limit is refused once the head is read: the head still
        // counts. A chunked one is stopped at the limit as it comes.
        const auto declared = parser.content_length();
        const bool refused_body = declared && *declared > HTTP1_BODY_LIMIT;
        parser.body_limit(HTTP1_BODY_LIMIT);
        const auto& message = parser.get();
        request_.method = method_from_name(message.method_string());
        request_.target = std::string{message.target()};
        request_.http10 = message.version() < 11;
        request_.keep_alive = message.keep_alive();
        request_.origin = std::string{message[http::field::origin]};
        request_.sec_fetch_site = std::string{message["sec-fetch-site"]};
        if (refused_body) {
            used = blank + 4;
            return Status::error;
        }
        input.remove_prefix(used);
    }
    while (!parser.is_done()) {
        if (input.empty())
            return Status::need_more;
        boost::system::error_code ec;
        const std::size_t n = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
        used += n;
        input.remove_prefix(n);
        if (ec == http::error::need_more)
            return Status::need_more;
        if (ec)
            return Status::error;
        if (n == 0)
            return Status::need_more;
    }
    return Status::done;
}

} // namespace quillmere::net
