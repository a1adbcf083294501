#pragma once

#include "message.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct nghttp2_session;

namespace quillmere::net {

inline constexpr std::uint32_t HTTP2_MAX_CONCURRENT_STREAMS = 100;

/// The body of an HTTP/2 response as the session sends it.
struct Http2Body {
    enum class Kind { none, fixed, stream } kind = Kind::none;
    std::string owned;      ///< fixed body text that the session keeps
    std::string_view fixed; ///< the fixed body: `owned`, or static text
};

/// One HTTP/2 server connection as a sans-I/O state machine over libnghttp2: bytes go in with
/// `receive`, frames to write come out of `collect_output`. Only the connection's strand calls it.
class Http2Session {
  public:
    struct Events {
        /// A complete request (its stream ended) on a stream that is open.
        std::function<void(std::int32_t stream_id, Method method, std::string target)> request;
        /// The stream closed (ended, reset by either side, or the connection failed).
        std::function<void(std::int32_t stream_id)> closed;
        /// A streamed body took out all the data given to it so far.
        std::function<void(std::int32_t stream_id)> drained;
    };

    /// Queues our SETTINGS (at most 100 concurrent streams). Throws std::bad_alloc only.
    explicit Http2Session(Events events);
    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;
    ~Http2Session();

    /// Feeds bytes read from the connection. False: close the connection.
    [[nodiscard]] bool receive(std::span<const std::uint8_t> bytes);
    /// Appends the frames that are ready to be written. False: close the connection.
    [[nodiscard]] bool collect_output(std::string& out);
    /// Whether the session still wants to read or write; when neither, the connection is done.
    [[nodiscard]] bool alive() const noexcept;

    /// Sends the response head and starts its body. False if the stream is gone.
    bool submit_response(std::int32_t stream_id, unsigned status,
                         std::span<const std::pair<std::string_view, std::string_view>> headers,
                         Http2Body body);
    /// Hands streamed body text to the stream; `end` finishes the body. False if it is gone.
    bool push_stream_data(std::int32_t stream_id, std::string_view text, bool end);
    /// Bytes given to a streamed body and not yet taken out into frames.
    [[nodiscard]] std::size_t pending_stream_bytes(std::int32_t stream_id) const noexcept;
    [[nodiscard]] bool is_open(std::int32_t stream_id) const noexcept;

    struct StreamData;

  private:
    friend struct Http2Callbacks;

    struct SessionDeleter {
        void operator()(nghttp2_session* s) const noexcept;
    };

    Events events_;
    std::map<std::int32_t, std::unique_ptr<StreamData>> streams_;
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
};

} // namespace quillmere::net
