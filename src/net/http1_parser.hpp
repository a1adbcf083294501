#pragma once

#include "message.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::net {

/// The most bytes a request head may take, from its first byte through its blank line.
inline constexpr std::size_t HTTP1_HEAD_LIMIT = std::size_t{16} * 1024;
/// The most bytes of a request body that are read (and dropped) to keep a connection.
inline constexpr std::size_t HTTP1_BODY_LIMIT = std::size_t{1024} * 1024;

/// What the serving layer keeps of one HTTP/1.x request.
struct Http1Request {
    Method method = Method::get;
    std::string target;
    bool http10 = false;    ///< an HTTP/1.0 client
    bool keep_alive = true; ///< the connection stays open after the answer
    std::string origin;
    std::string sec_fetch_site;
};

/// Reads one HTTP/1.x request from bytes as they arrive, without I/O: the head, at most
/// HTTP1_HEAD_LIMIT bytes, then any body, which is read and dropped (at most HTTP1_BODY_LIMIT;
/// a body declared larger is an error once the head is read).
class Http1RequestReader {
  public:
    enum class Status { need_more, done, error };

    Http1RequestReader();
    Http1RequestReader(Http1RequestReader&&) noexcept;
    Http1RequestReader& operator=(Http1RequestReader&&) noexcept;
    ~Http1RequestReader();

    /// Takes bytes from the front of `input` and sets `used` to how many it took; bytes that it
    /// leaves belong to the next request. After `done`, `request()` holds the request; after
    /// `error` the connection must be dropped, but for an answer to a complete head.
    Status feed(std::string_view input, std::size_t& used);

    /// Whether the head has been read (and `request()` holds it), while its body may still be
    /// arriving, or may have been refused as too large.
    [[nodiscard]] bool head_complete() const noexcept { return head_done_; }
    [[nodiscard]] const Http1Request& request() const noexcept { return request_; }
    /// Hands the request over and starts over for the next one on the connection.
    [[nodiscard]] Http1Request take();
    /// Starts over for the next request on the connection.
    void reset();

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    Http1Request request_;
    bool head_done_ = false;
};

} // namespace quillmere::net
