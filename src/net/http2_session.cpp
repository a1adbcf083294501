#include "http2_session.hpp"

#include "framing.hpp"
#include "progress_floor.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quillmere::net {

struct Http2Session::Stream {
    Http2StreamState state = Http2StreamState::receiving;
    clock::time_point opened_at = clock::now();
    /// How fast the client takes the answer, from when its head is submitted: counted in bytes
    /// of DATA given to nghttp2 while the stream has something to send (it is not deferred).
    /// Window updates make no progress of their own.
    ProgressFloor floor{opened_at};
    std::uint64_t data_sent = 0;
    /// The client has sent all of its request. Apart from the state: a refused method is
    /// answered before its body has ended.
    bool request_ended = false;
    std::string method;
    std::string path;
    std::string origin;
    std::string sec_fetch_site;
    std::stop_source stop;
    Response response;      ///< kept until the stream closes
    std::size_t offset = 0; ///< bytes of a fixed or pulled body given to DATA frames
    std::size_t sent = 0;   ///< bytes of a fixed body written out
    /// Bytes of the event stream's record in flight not yet given to DATA frames; none between
    /// records.
    std::size_t record_left = 0;
    bool records_ended = false; ///< the event stream's source is done, every record framed
    bool deferred = false;      ///< nghttp2 waits for resume_data

    /// Whether some of its answer waits to be sent: a fixed body not all given to DATA frames
    /// yet, or event text that is not deferred.
    [[nodiscard]] bool waits_to_send() const noexcept {
        if (state == Http2StreamState::sending)
            return offset < known_length(response.body).value_or(0);
        return state == Http2StreamState::streaming && !deferred;
    }
    void note_progress(clock::time_point now) noexcept {
        floor.note(now, data_sent, waits_to_send());
    }

    /// When the stream's time limit passes, or its floor is checked, if nothing happens before.
    [[nodiscard]] clock::time_point deadline() const noexcept {
        if (state == Http2StreamState::resetting)
            return clock::time_point::max();
        // A request must end in time, even one that was answered before it did.
        const auto request =
            request_ended ? clock::time_point::max() : opened_at + HTTP2_REQUEST_TIMEOUT;
        return std::min(request, floor.next_check());
    }

    /// Moves the stream one step on; false (and nothing changes) if it is not where `from` says.
    bool advance(Http2StreamState from, Http2StreamState to) noexcept {
        if (state != from)
            return false;
        state = to;
        return true;
    }
};

/// The C callbacks; a friend so that they reach the session's state.
struct Http2Callbacks {
    static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    static Http2Session::Stream* find(Http2Session& session, std::int32_t id) {
        const auto it = session.streams_.find(id);
        return it == session.streams_.end() ? nullptr : it->second.get();
    }

    /// Whether a frame carries nothing: an empty DATA frame that does not end its stream, or a
    /// frame (other than PRIORITY, which may name any stream) for a stream that the client
    /// opened and that is closed now. nghttp2 reads such frames and drops them.
    static bool carries_nothing(nghttp2_session* s, const Http2Session& session,
                                const nghttp2_frame_hd& hd) {
        if (hd.type == NGHTTP2_DATA && hd.length == 0 && (hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
            return true;
        if (hd.stream_id == 0 || hd.stream_id % 2 == 0 || hd.type == NGHTTP2_PRIORITY ||
            hd.stream_id > session.highest_stream_id_ || session.streams_.count(hd.stream_id) != 0)
            return false;
        // Closed streams stay in nghttp2's records for a while; an open one that we do not keep
        // is one it made for a PRIORITY frame.
        auto* known = nghttp2_session_find_stream(s, hd.stream_id);
        return known == nullptr || nghttp2_stream_get_state(known) == NGHTTP2_STREAM_STATE_CLOSED;
    }

    /// Counts a frame that carries nothing; past the limits, the connection must end.
    static void count_empty_frame(Http2Session& session) {
        const auto now = Http2Session::clock::now();
        if (now - session.empty_second_ >= std::chrono::seconds{1}) {
            session.empty_second_ = now;
            session.empty_this_second_ = 0;
        }
        ++session.empty_this_second_;
        ++session.empty_frames_;
        if (session.empty_this_second_ > HTTP2_EMPTY_FRAMES_PER_SECOND ||
            session.empty_frames_ > HTTP2_EMPTY_FRAMES)
            session.calm_down_ = true;
    }

    /// A HEADERS frame that would open a stream below one the client opened before is a
    /// connection error (stream ids only grow); nghttp2 itself lets it pass.
    static int begin_frame(nghttp2_session* s, const nghttp2_frame_hd* hd, void* user_data) {
        if (hd->type != NGHTTP2_HEADERS || hd->stream_id % 2 == 0)
            return 0;
        auto& session = self(user_data);
        if (hd->stream_id > session.highest_stream_id_) {
            session.highest_stream_id_ = hd->stream_id;
        } else if (hd->stream_id < session.highest_stream_id_ &&
                   find(session, hd->stream_id) == nullptr &&
                   std::find(session.recently_closed_.begin(), session.recently_closed_.end(),
                             hd->stream_id) == session.recently_closed_.end() &&
                   nghttp2_session_find_stream(s, hd->stream_id) == nullptr) {
            session.protocol_error_ = true;
        }
        return 0;
    }

    static int begin_headers(nghttp2_session* /*s*/, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto& session = self(user_data);
        if (session.protocol_error_)
            return 0;
        // No exception may cross nghttp2's C frames: out of memory, the connection ends.
        try {
            session.streams_[frame->hd.stream_id] = std::make_unique<Http2Session::Stream>();
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int header(nghttp2_session* /*s*/, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                      std::uint8_t /*flags*/, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto* stream = find(self(user_data), frame->hd.stream_id);
        if (stream == nullptr)
            return 0;
        const std::string_view key{reinterpret_cast<const char*>(name), namelen};
        const std::string_view text{reinterpret_cast<const char*>(value), valuelen};
        try {
            if (key == ":method")
                stream->method = text;
            else if (key == ":path")
                stream->path = text;
            else if (key == "origin")
                stream->origin = text;
            else if (key == "sec-fetch-site")
                stream->sec_fetch_site = text;
        } catch (const std::bad_alloc&) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int frame_recv(nghttp2_session* /*s*/, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)
            return 0;
        auto& session = self(user_data);
        auto* stream = find(session, frame->hd.stream_id);
        if (stream == nullptr)
            return 0;
        // A method that is refused is answered as soon as its head is here: its body, if any,
        // is not waited for.
        const bool refused_head = frame->hd.type == NGHTTP2_HEADERS &&
                                  frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
                                  method_from_name(stream->method) == Method::other;
        const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        stream->request_ended = stream->request_ended || ended;
        if (!ended && !refused_head)
            return 0;
        if (!stream->advance(Http2StreamState::receiving, Http2StreamState::ready))
            return 0;
        try {
            session.request_ready_(frame->hd.stream_id);
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int stream_close(nghttp2_session* /*s*/, std::int32_t stream_id,
                            std::uint32_t /*error_code*/, void* user_data) {
        auto& session = self(user_data);
        const auto it = session.streams_.find(stream_id);
        if (it == session.streams_.end())
            return 0;
        // The one way a stream ends: its handler is told to stop, and dropping its response
        // drops an event stream's source, which stops what makes its records.
        it->second->stop.request_stop();
        const auto gone = std::move(it->second);
        session.streams_.erase(it);
        session.recently_closed_[session.next_closed_++ % session.recently_closed_.size()] =
            stream_id;
        return 0;
    }

    static ssize_t read(std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                        std::uint32_t* data_flags, void* user_data) {
        auto& session = self(user_data);
        auto* stream = find(session, stream_id);
        if (stream == nullptr)
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        if (stream->state == Http2StreamState::resetting)
            return NGHTTP2_ERR_DEFERRED; // its RST_STREAM goes out instead, and closes it
        ssize_t n = 0;
        try {
            n = read_answer(session, stream, buf, length, data_flags);
        } catch (...) {
            // The source failed to make a record (out of memory, say): the stream is reset with
            // INTERNAL_ERROR, and closing it drops what it held.
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        if (n >= 0)
            stream->data_sent += static_cast<std::uint64_t>(n);
        stream->note_progress(Http2Session::clock::now());
        return n;
    }

    /// The next DATA of a stream's answer: a fixed body's, or its event text's.
    static ssize_t read_answer(Http2Session& session, Http2Session::Stream* stream,
                               std::uint8_t* buf, std::size_t length, std::uint32_t* data_flags) {
        if (auto* pulled = std::get_if<PulledText>(&stream->response.body);
            pulled != nullptr && stream->state == Http2StreamState::sending) {
            // A pulled body is made straight into nghttp2's frame buffer, a frame at a time.
            const std::size_t rest = pulled->source->length() - stream->offset;
            const std::size_t n =
                pulled->source->read({reinterpret_cast<char*>(buf), std::min(length, rest)});
            if (n == 0 && rest > 0)
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // shorter than it said: reset
            stream->offset += n;
            if (n == rest)
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        }
        if (stream->state == Http2StreamState::sending) {
            // A fixed body goes out from the response itself (send_data), not through a copy in
            // nghttp2's frame buffer.
            const std::size_t rest = fixed_text(stream->response.body).size() - stream->offset;
            const std::size_t n = std::min(length, rest);
            stream->offset += n;
            *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
            if (n == rest)
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        }
        const std::size_t n = frame_records(*stream, buf, length);
        if (n == 0 && !stream->records_ended && stream->record_left == 0) {
            auto& records = *std::get<EventStream>(stream->response.body).records;
            records.when_ready(session.waker_());
            stream->deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        if (stream->records_ended)
            *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    /// Fills a DATA frame of up to `length` bytes with the text of the event stream's records: the
    /// rest of the record in flight, then the records that are ready, at most RECORDS_AT_ONCE
    /// started in one frame, each read straight into nghttp2's frame buffer. A record is taken
    /// only when there is room for some of it, so a client that stops reading leaves the records
    /// after it unmade. Gives how many bytes it wrote; throws what the source throws, and when a
    /// record's text is shorter than it said.
    static std::size_t frame_records(Http2Session::Stream& stream, std::uint8_t* buf,
                                     std::size_t length) {
        auto& records = *std::get<EventStream>(stream.response.body).records;
        std::size_t n = 0;
        std::size_t started = 0;
        while (n < length && !stream.records_ended) {
            if (stream.record_left == 0) {
                if (started == RECORDS_AT_ONCE)
                    break;
                const auto taken = records.take();
                if (taken == RecordSource::Taken::end)
                    stream.records_ended = true;
                if (taken != RecordSource::Taken::record)
                    break;
                ++started;
                stream.record_left = records.text().length();
                continue;
            }
            const std::size_t want = std::min(length - n, stream.record_left);
            const std::size_t got = records.text().read({reinterpret_cast<char*>(buf) + n, want});
            if (got < want)
                throw std::length_error{"an event record shorter than it said"};
            n += got;
            stream.record_left -= got;
        }
        return n;
    }

    /// Writes a DATA frame of a fixed body into the output being collected.
    static int send_data(nghttp2_session* /*s*/, nghttp2_frame* frame, const std::uint8_t* head,
                         std::size_t length, nghttp2_data_source* /*source*/, void* user_data) {
        auto& session = self(user_data);
        auto* stream = find(session, frame->hd.stream_id);
        if (stream == nullptr || session.output_ == nullptr)
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        if (fixed_text(stream->response.body).size() < stream->sent + length)
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // dropped by a reset meanwhile
        auto& out = *session.output_;
        out.append(reinterpret_cast<const char*>(head), 9);
        const std::size_t padding = frame->data.padlen;
        if (padding > 0)
            out.push_back(static_cast<char>(padding - 1));
        out.append(fixed_text(stream->response.body).substr(stream->sent, length));
        stream->sent += length;
        if (padding > 1)
            out.append(padding - 1, '\0');
        return 0;
    }
};

namespace {

ssize_t read_body(nghttp2_session* /*session*/, std::int32_t stream_id, std::uint8_t* buf,
                  std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* /*source*/,
                  void* user_data) {
    return Http2Callbacks::read(stream_id, buf, length, data_flags, user_data);
}

nghttp2_nv header_pair(std::string_view name, std::string_view value) {
    return nghttp2_nv{
        const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
        const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())), name.size(),
        value.size(), NGHTTP2_NV_FLAG_NONE};
}

} // namespace

void Http2Session::SessionDeleter::operator()(nghttp2_session* s) const noexcept {
    nghttp2_session_del(s);
}

Http2Session::Http2Session(std::function<void(std::int32_t)> request_ready,
                           std::function<Task()> waker) noexcept
    : request_ready_{std::move(request_ready)}, waker_{std::move(waker)} {}

boost::system::result<std::unique_ptr<Http2Session>, std::string>
Http2Session::create(std::function<void(std::int32_t)> request_ready, std::function<Task()> waker,
                     const nghttp2_mem* memory) noexcept {
    std::unique_ptr<Http2Session> made{
        new (std::nothrow) Http2Session{std::move(request_ready), std::move(waker)}};
    if (!made)
        return std::string{nghttp2_strerror(NGHTTP2_ERR_NOMEM)};
    nghttp2_session_callbacks* callbacks = nullptr;
    if (const int rv = nghttp2_session_callbacks_new(&callbacks); rv != 0)
        return std::string{nghttp2_strerror(rv)};
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, Http2Callbacks::begin_frame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                            Http2Callbacks::begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, Http2Callbacks::header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Http2Callbacks::frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Http2Callbacks::stream_close);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, Http2Callbacks::send_data);
    nghttp2_session* raw = nullptr;
    // nghttp2 takes the allocator as non-const, but only reads it.
    const int rv = nghttp2_session_server_new3(&raw, callbacks, made.get(), nullptr,
                                               const_cast<nghttp2_mem*>(memory));
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0)
        return std::string{nghttp2_strerror(rv)};
    made->session_.reset(raw);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, HTTP2_MAX_CONCURRENT_STREAMS},
    };
    if (const int sv =
            nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        sv != 0)
        return std::string{nghttp2_strerror(sv)};
    return made;
}

Http2Session::~Http2Session() {
    // Deleting the session reports no closes: every stream still here is stopped and dropped.
    session_.reset();
    drop_streams();
}

void Http2Session::drop_streams() noexcept {
    for (auto& [id, stream] : streams_)
        stream->stop.request_stop();
    streams_.clear();
}

void Http2Session::scan_frames(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t n = 0;
        if (scan_.preface_left > 0) {
            n = std::min(scan_.preface_left, bytes.size());
            scan_.preface_left -= n;
        } else if (scan_.payload_left > 0) {
            n = std::min(scan_.payload_left, bytes.size());
            scan_.payload_left -= n;
        } else {
            n = std::min(scan_.head.size() - scan_.head_size, bytes.size());
            std::memcpy(scan_.head.data() + scan_.head_size, bytes.data(), n);
            scan_.head_size += n;
            if (scan_.head_size == scan_.head.size()) {
                scan_.head_size = 0;
                const auto& b = scan_.head;
                nghttp2_frame_hd hd{};
                hd.length = (std::size_t{b[0]} << 16) | (std::size_t{b[1]} << 8) | b[2];
                hd.type = b[3];
                hd.flags = b[4];
                hd.stream_id = static_cast<std::int32_t>(((std::uint32_t{b[5]} & 0x7f) << 24) |
                                                         (std::uint32_t{b[6]} << 16) |
                                                         (std::uint32_t{b[7]} << 8) | b[8]);
                scan_.payload_left = hd.length;
                if (Http2Callbacks::carries_nothing(session_.get(), *this, hd))
                    Http2Callbacks::count_empty_frame(*this);
            }
        }
        bytes = bytes.subspan(n);
    }
}

bool Http2Session::receive(std::span<const std::uint8_t> bytes) {
    // Every frame header is looked at before nghttp2 reads it, also those of frames that it
    // drops unseen (DATA on a stream that it reset).
    if (!protocol_error_ && !calm_down_)
        scan_frames(bytes);
    while (!bytes.empty() && !protocol_error_ && !calm_down_) {
        const ssize_t used = nghttp2_session_mem_recv(session_.get(), bytes.data(), bytes.size());
        if (used < 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(used));
    }
    // Nothing more is read: the GOAWAY goes out, then the connection closes.
    if (protocol_error_)
        return nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR) == 0;
    if (calm_down_)
        return nghttp2_session_terminate_session(session_.get(), NGHTTP2_ENHANCE_YOUR_CALM) == 0;
    return true;
}

bool Http2Session::collect_output(std::string& out, std::size_t limit) {
    output_ = &out; // where send_data writes DATA frames of fixed bodies
    bool ok = true;
    while (out.size() < limit) {
        const std::uint8_t* data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session_.get(), &data);
        if (size <= 0) {
            ok = size == 0;
            break;
        }
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    output_ = nullptr;
    return ok;
}

bool Http2Session::alive() const noexcept {
    return nghttp2_session_want_read(session_.get()) != 0 ||
           nghttp2_session_want_write(session_.get()) != 0;
}

std::optional<Request> Http2Session::take_request(std::int32_t stream_id) {
    auto* stream = Http2Callbacks::find(*this, stream_id);
    if (stream == nullptr || !stream->advance(Http2StreamState::ready, Http2StreamState::handling))
        return std::nullopt;
    return Request{.method = method_from_name(stream->method),
                   .target = std::move(stream->path),
                   .stop = stream->stop.get_token(),
                   .origin = std::move(stream->origin),
                   .sec_fetch_site = std::move(stream->sec_fetch_site)};
}

bool Http2Session::respond(std::int32_t stream_id, Response response, Method method,
                           std::string_view date) noexcept {
    auto* stream = Http2Callbacks::find(*this, stream_id);
    if (stream == nullptr || stream->state != Http2StreamState::handling)
        return false;
    stream->response = std::move(response);
    const auto now = clock::now();
    stream->floor = ProgressFloor{now};
    const auto framed = frame_response(stream->response, method, Protocol::http2, true, date);

    char status[8];
    const auto status_end = std::to_chars(status, status + sizeof status, framed.status).ptr;
    // :status, the handler's fields, content-length and date: nothing to allocate, so that a
    // failure's answer can always be submitted.
    std::array<nghttp2_nv, HeaderList::CAPACITY + 3> fields{};
    std::size_t field_count = 0;
    fields[field_count++] =
        header_pair(":status", {status, static_cast<std::size_t>(status_end - status)});
    framed.each_field([&fields, &field_count](std::string_view name, std::string_view value) {
        if (field_count < fields.size())
            fields[field_count++] = header_pair(name, value);
    });

    bool has_body = false;
    switch (framed.body) {
    case BodyMode::none:
        stream->response.body = Body{}; // no text: drops an event stream's source
        stream->advance(Http2StreamState::handling, Http2StreamState::sending);
        break;
    case BodyMode::fixed:
        has_body = known_length(stream->response.body).value_or(0) > 0;
        stream->advance(Http2StreamState::handling, Http2StreamState::sending);
        break;
    case BodyMode::chunked:
    case BodyMode::until_close:
        has_body = true;
        stream->advance(Http2StreamState::handling, Http2StreamState::streaming);
        break;
    }
    stream->note_progress(now);
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    // nghttp2 copies the header texts; a body stays in the stream's response.
    return nghttp2_submit_response(session_.get(), stream_id, fields.data(), field_count,
                                   has_body ? &provider : nullptr) == 0;
}

void Http2Session::resume_streams() {
    for (auto& [id, stream] : streams_) {
        if (stream->deferred && stream->state != Http2StreamState::resetting) {
            stream->deferred = false;
            stream->note_progress(clock::now()); // it has something to send from now on
            nghttp2_session_resume_data(session_.get(), id);
        }
    }
}

bool Http2Session::expire(clock::time_point now) {
    bool any = false;
    for (auto& [id, stream] : streams_) {
        if (stream->state == Http2StreamState::resetting)
            continue;
        stream->note_progress(now);
        // A request must end in time, even one that was answered before it did; an answer must
        // be taken at the floor rate.
        const bool late =
            !stream->request_ended && now >= stream->opened_at + HTTP2_REQUEST_TIMEOUT;
        if (!late && !stream->floor.too_slow())
            continue;
        if (nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL) != 0)
            continue;
        // What the stream holds goes now, even if its reset cannot be written for a while.
        stream->state = Http2StreamState::resetting;
        stream->stop.request_stop();
        stream->response.body = std::string_view{}; // an event stream's source goes
        stream->response.attachment.reset();
        stream->record_left = 0;
        any = true;
    }
    return any;
}

Http2Session::clock::time_point Http2Session::next_deadline() const noexcept {
    auto earliest = clock::time_point::max();
    for (const auto& [id, stream] : streams_)
        earliest = std::min(earliest, stream->deadline());
    return earliest;
}

void Http2Session::go_away() {
    nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
}

std::optional<Http2StreamState> Http2Session::state(std::int32_t stream_id) const noexcept {
    const auto it = streams_.find(stream_id);
    if (it == streams_.end())
        return std::nullopt;
    return it->second->state;
}

} // namespace quillmere::net
