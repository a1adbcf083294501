#pragma once

#include "message.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quillmere::net {

/// The protocol a response goes out on.
enum class Protocol { http10, http11, http2 };

/// How the body follows the head.
enum class BodyMode {
    none,        ///< no body: a HEAD answer, whatever GET would send
    fixed,       ///< exactly content-length bytes (possibly none)
    chunked,     ///< HTTP/1.1 chunked coding, one chunk per record
    until_close, ///< records as they come, until the end of the stream (HTTP/2) or connection
};

/// The header field that tells where the body ends: its length, chunked coding, or none (the
/// body runs until the end of the stream or connection).
enum class Delimiter { content_length, chunked, none };

/// A response as it goes on the wire: its status, its header fields in order, and its body mode.
struct FramedResponse {
    unsigned status = 200;
    const HeaderList* handler_fields = nullptr; ///< the handler's own fields, first
    Delimiter delimiter = Delimiter::none;      ///< content-length or transfer-encoding
    std::string_view date;                      ///< the date value
    bool close = false;                         ///< connection: close (HTTP/1.x)
    BodyMode body = BodyMode::fixed;

    /// Calls `field(name, value)` for every header field, in wire order: the handler's fields,
    /// content-length or transfer-encoding, date, connection. The views live as long as this
    /// object and the response it was made from.
    template <typename F> void each_field(F&& field) const {
        if (handler_fields != nullptr) {
            for (const auto& header : *handler_fields)
                field(header.name, header.value);
        }
        switch (delimiter) {
        case Delimiter::content_length:
            field(std::string_view{"content-length"},
                  std::string_view{length_text.data(), length_size});
            break;
        case Delimiter::chunked:
            field(std::string_view{"transfer-encoding"}, std::string_view{"chunked"});
            break;
        case Delimiter::none:
            break;
        }
        field(std::string_view{"date"}, date);
        if (close)
            field(std::string_view{"connection"}, std::string_view{"close"});
    }

    std::array<char, 24> length_text{}; ///< the body's length in decimal, for content_length
    std::size_t length_size = 0;
};

/// Decides how `response` goes out: the length of a body known in advance (also for HEAD, which
/// sends no body), chunked coding for an event stream on HTTP/1.1, an HTTP/1.0 stream sent raw
/// until the connection closes, and `connection: close` on HTTP/1.x when the connection ends
/// after this response (`keep_alive` false, or HTTP/1.0). Pure: `date` is passed in.
[[nodiscard]] FramedResponse frame_response(const Response& response, Method method,
                                            Protocol protocol, bool keep_alive,
                                            std::string_view date) noexcept;

} // namespace quillmere::net
