#pragma once

#include "message.hpp"

#include <boost/system/result.hpp>
#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::net {

inline constexpr std::uint32_t HTTP2_MAX_CONCURRENT_STREAMS = 100;
/// A stream's request must have ended this long after its head arrived.
inline constexpr auto HTTP2_REQUEST_TIMEOUT = std::chrono::seconds{30};
/// Frames that carry nothing (an empty DATA frame that does not end its stream, a frame for a
/// stream already closed) that a connection may send in any one second, and in all; past either,
/// the connection ends with GOAWAY ENHANCE_YOUR_CALM.
inline constexpr std::uint32_t HTTP2_EMPTY_FRAMES_PER_SECOND = 100;
inline constexpr std::uint32_t HTTP2_EMPTY_FRAMES = 1000;

/// Where a stream is in its life. Streams move only forward, each step checked; a stream that
/// closes (ended, reset by either side, or its connection failed) is removed in any state, which
/// requests its stop and drops its response with the event stream's receiving end.
enum class Http2StreamState {
    receiving, ///< the request's head (and body) are arriving
    /// The request is complete and waits for its handler. A request of a method other than GET
    /// and HEAD is complete with its head: its answer does not wait for a body.
    ready,
    handling,  ///< its handler has taken the request; the answer is awaited
    sending,   ///< the head is submitted; a fixed body goes out, or none
    streaming, ///< the head is submitted; event records go out as they come
    /// Reset by `expire` from any state: what it held is gone, its RST_STREAM waits to go out,
    /// and nothing else is sent.
    resetting,
};

/// One HTTP/2 server connection as a sans-I/O state machine over libnghttp2: bytes go in with
/// `receive`, frames to write come out of `collect_output`. Only the connection's I/O thread calls
/// it.
///
/// Flow control is nghttp2's: a body is framed only as far as the client's windows allow. An
/// event stream's records are taken from its source only when nghttp2 asks for the stream's next
/// data and there is room in the frame for some of them, at most RECORDS_AT_ONCE in a frame, and
/// their text is read into the frame a piece at a time, so a client that stops reading leaves
/// them unmade, and whatever makes them then pauses. When nghttp2 asks and no record is there, the
/// stream is deferred and the source is given the `waker`; once it rings, `resume_streams` lets
/// nghttp2 ask again.
///
/// Time limits: a request must end within HTTP2_REQUEST_TIMEOUT of its head, also one answered
/// before it ended (a refused method with a body, whose body is read and dropped meanwhile), and a
/// stream's answer must be taken at the floor rate (ProgressFloor), counted in bytes of its DATA
/// while some of it waits to be sent; `expire` resets the streams that missed theirs.
class Http2Session {
  public:
    using clock = std::chrono::steady_clock;

    /// Makes a session whose SETTINGS wait to go out. `request_ready(id)`: the stream's request
    /// is complete (its state is `ready`). `waker()`: a task, callable from any thread, that
    /// makes the connection call `resume_streams` and `collect_output` soon. `memory`: nghttp2's
    /// allocator, its default when none. The error says why nghttp2 could not make it.
    [[nodiscard]] static boost::system::result<std::unique_ptr<Http2Session>, std::string>
    create(std::function<void(std::int32_t)> request_ready, std::function<Task()> waker,
           const nghttp2_mem* memory = nullptr) noexcept;
    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;
    ~Http2Session();

    /// Feeds bytes read from the connection. False: close the connection.
    [[nodiscard]] bool receive(std::span<const std::uint8_t> bytes);
    /// Appends frames to `out` until it holds at least `limit` bytes or no frame is ready.
    /// False: close the connection.
    [[nodiscard]] bool collect_output(std::string& out, std::size_t limit);
    /// Whether the session still wants to read or write; when neither, the connection is done.
    [[nodiscard]] bool alive() const noexcept;

    /// Moves a `ready` stream to `handling`: its request, with a stop token that fires when the
    /// stream closes; none when the stream is gone, or not `ready`.
    [[nodiscard]] std::optional<Request> take_request(std::int32_t stream_id);
    /// Moves a `handling` stream to `sending` or `streaming`: submits the head and keeps the
    /// response (its body, event stream and attachment) until the stream closes. False when the
    /// stream is gone or not `handling` (reset meanwhile, say), or nghttp2 refused the head; the
    /// response is then dropped.
    bool respond(std::int32_t stream_id, Response response, Method method,
                 std::string_view date) noexcept;
    /// Lets nghttp2 ask deferred event streams for data again.
    void resume_streams();
    /// Ends the connection politely: GOAWAY with NO_ERROR, then nothing more is read.
    void go_away();
    /// The connection is over: every stream is stopped and dropped at once.
    void drop_streams() noexcept;
    /// Resets every stream whose time limit has passed at `now`; its stop is requested and its
    /// response dropped at once, whether or not the reset can be written soon. True when any was.
    bool expire(clock::time_point now);
    /// The earliest time at which a stream's limit passes, if nothing happens before; the
    /// largest time point when no stream has one.
    [[nodiscard]] clock::time_point next_deadline() const noexcept;

    [[nodiscard]] std::size_t open_streams() const noexcept { return streams_.size(); }
    [[nodiscard]] std::optional<Http2StreamState> state(std::int32_t stream_id) const noexcept;

    struct Stream;

  private:
    friend struct Http2Callbacks;

    Http2Session(std::function<void(std::int32_t)> request_ready,
                 std::function<Task()> waker) noexcept;

    struct SessionDeleter {
        void operator()(nghttp2_session* s) const noexcept;
    };

    /// Follows the frames in the bytes received, counting those that carry nothing.
    void scan_frames(std::span<const std::uint8_t> bytes);

    std::function<void(std::int32_t)> request_ready_;
    std::function<Task()> waker_;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::int32_t highest_stream_id_ = 0;
    /// The streams closed last, so that frames the client sent before it learnt of a close are
    /// told apart from frames on streams it never opened.
    std::array<std::int32_t, 256> recently_closed_{};
    std::size_t next_closed_ = 0;
    std::string* output_ = nullptr; ///< during collect_output
    bool protocol_error_ = false;
    /// Frames that carried nothing: in all, and in the second that began at `empty_second_`.
    std::uint32_t empty_frames_ = 0;
    std::uint32_t empty_this_second_ = 0;
    clock::time_point empty_second_{};
    bool calm_down_ = false; ///< too many of them: the connection ends with ENHANCE_YOUR_CALM
    /// Where the bytes received are: in the client's preface, a frame's header or its payload.
    struct FrameScan {
        std::size_t preface_left = 24;
        std::array<std::uint8_t, 9> head{};
        std::size_t head_size = 0;
        std::size_t payload_left = 0;
    } scan_;
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
};

} // namespace quillmere::net
