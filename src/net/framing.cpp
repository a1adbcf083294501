#include "framing.hpp"

#include <charconv>

namespace quillmere::net {

FramedResponse frame_response(const Response& response, Method method, Protocol protocol,
                              bool keep_alive, std::string_view date) noexcept {
    FramedResponse framed;
    framed.status = response.status;
    framed.handler_fields = &response.headers;
    framed.date = date;
    framed.content_length = known_length(response.body);
    const bool is_stream = !framed.content_length.has_value();
    if (framed.content_length) {
        auto& text = framed.length_text;
        framed.length_size = static_cast<std::size_t>(
            std::to_chars(text.data(), text.data() + text.size(), *framed.content_length).ptr -
            text.data());
    }
    if (protocol == Protocol::http2) {
        framed.body = is_stream ? BodyMode::until_close : BodyMode::fixed;
    } else {
        // HTTP/1.0 knows no chunked coding: its stream runs until the connection closes, and a
        // 1.0 connection is not kept.
        framed.close = protocol == Protocol::http10 || !keep_alive;
        framed.chunked = is_stream && protocol == Protocol::http11;
        framed.body = !is_stream       ? BodyMode::fixed
                      : framed.chunked ? BodyMode::chunked
                                       : BodyMode::until_close;
    }
    if (method == Method::head)
        framed.body = BodyMode::none;
    return framed;
}

} // namespace quillmere::net
