#include "framing.hpp"

#include <charconv>

namespace quillmere::net {

FramedResponse frame_response(const Response& response, Method method, Protocol protocol,
                              bool keep_alive, std::string_view date) noexcept {
    FramedResponse framed;
    framed.status = response.status;
    framed.handler_fields = &response.headers;
    framed.date = date;
    const auto length = known_length(response.body);
    const bool is_stream = !length.has_value();
    if (length) {
        framed.delimiter = Delimiter::content_length;
        auto& text = framed.length_text;
        framed.length_size = static_cast<std::size_t>(
            std::to_chars(text.data(), text.data() + text.size(), *length).ptr - text.data());
    }
    if (protocol == Protocol::http2) {
        framed.body = is_stream ? BodyMode::until_close : BodyMode::fixed;
    } else {
        // HTTP/1.0 knows no chunked coding: its stream runs until the connection closes, and a
        // 1.0 connection is not kept.
        framed.close = protocol == Protocol::http10 || !keep_alive;
        const bool chunked = is_stream && protocol == Protocol::http11;
        if (chunked)
            framed.delimiter = Delimiter::chunked;
        framed.body = !is_stream ? BodyMode::fixed
                      : chunked  ? BodyMode::chunked
                                 : BodyMode::until_close;
    }
    if (method == Method::head)
        framed.body = BodyMode::none;
    return framed;
}

} // namespace quillmere::net
