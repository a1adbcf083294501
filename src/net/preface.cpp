/*
 * Tells from a connection's first bytes whether the client opens with the HTTP/2 preface.
 */
#include "preface.hpp"

namespace quillmere::net {

PrefaceMatch classify_preface(std::span<const std::uint8_t> received) noexcept {
    const std::size_t n = std::min(received.size(), HTTP2_PREFACE.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (received[i] != static_cast<std::uint8_t>(HTTP2_PREFACE[i]))
            return PrefaceMatch::no;
    }
    // Empty input gives need_more; bytes after a full preface are ignored.
    return n == HTTP2_PREFACE.size() ? PrefaceMatch::yes : PrefaceMatch::need_more;
}

} // namespace quillmere::net
