#include "http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quillmere::net {

struct Http2Session::StreamData {
    std::string method;
    std::string path;
    bool request_done = false;
    // The response body.
    Http2Body body;
    std::size_t offset = 0;    ///< bytes of a fixed body already framed
    std::string pending;       ///< streamed text not yet framed
    bool stream_ended = false; ///< no more streamed text will come
    bool deferred = false;     ///< nghttp2 waits for resume_data
};

namespace {

ssize_t read_body(nghttp2_session* /*session*/, std::int32_t /*stream_id*/, std::uint8_t* buf,
                  std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* source,
                  void* user_data);

} // namespace

/// The C callbacks; a friend so that they reach the session's state.
struct Http2Callbacks {
    static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    static int begin_headers(nghttp2_session* /*s*/, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto& session = self(user_data);
        session.streams_[frame->hd.stream_id] = std::make_unique<Http2Session::StreamData>();
        return 0;
    }

    static int header(nghttp2_session* /*s*/, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                      std::uint8_t /*flags*/, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto& session = self(user_data);
        const auto it = session.streams_.find(frame->hd.stream_id);
        if (it == session.streams_.end())
            return 0;
        const std::string_view key{reinterpret_cast<const char*>(name), namelen};
        const std::string_view text{reinterpret_cast<const char*>(value), valuelen};
        if (key == ":method")
            it->second->method = text;
        else if (key == ":path")
            it->second->path = text;
        return 0;
    }

    static int frame_recv(nghttp2_session* /*s*/, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)
            return 0;
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
            return 0;
        auto& session = self(user_data);
        const auto it = session.streams_.find(frame->hd.stream_id);
        if (it == session.streams_.end() || it->second->request_done)
            return 0;
        it->second->request_done = true;
        session.events_.request(frame->hd.stream_id, method_from_name(it->second->method),
                                it->second->path);
        return 0;
    }

    static int stream_close(nghttp2_session* /*s*/, std::int32_t stream_id,
                            std::uint32_t /*error_code*/, void* user_data) {
        auto& session = self(user_data);
        const auto it = session.streams_.find(stream_id);
        if (it == session.streams_.end())
            return 0;
        const bool started = it->second->request_done;
        session.streams_.erase(it);
        if (started)
            session.events_.closed(stream_id);
        return 0;
    }

    static ssize_t read(std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                        std::uint32_t* data_flags, void* user_data) {
        auto& session = self(user_data);
        const auto it = session.streams_.find(stream_id);
        if (it == session.streams_.end())
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        auto& stream = *it->second;
        if (stream.body.kind == Http2Body::Kind::fixed) {
            const auto rest = stream.body.fixed.substr(stream.offset);
            const std::size_t n = std::min(length, rest.size());
            std::memcpy(buf, rest.data(), n);
            stream.offset += n;
            if (stream.offset == stream.body.fixed.size())
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        }
        if (stream.pending.empty()) {
            if (stream.stream_ended) {
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
                return 0;
            }
            stream.deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        const std::size_t n = std::min(length, stream.pending.size());
        std::memcpy(buf, stream.pending.data(), n);
        stream.pending.erase(0, n);
        if (stream.pending.empty()) {
            if (stream.stream_ended)
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
            else
                session.events_.drained(stream_id);
        }
        return static_cast<ssize_t>(n);
    }
};

namespace {

ssize_t read_body(nghttp2_session* /*session*/, std::int32_t stream_id, std::uint8_t* buf,
                  std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* /*source*/,
                  void* user_data) {
    return Http2Callbacks::read(stream_id, buf, length, data_flags, user_data);
}

} // namespace

void Http2Session::SessionDeleter::operator()(nghttp2_session* s) const noexcept {
    nghttp2_session_del(s);
}

Http2Session::Http2Session(Events events) : events_{std::move(events)} {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0)
        throw std::bad_alloc{};
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                            Http2Callbacks::begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, Http2Callbacks::header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Http2Callbacks::frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Http2Callbacks::stream_close);
    nghttp2_session* raw = nullptr;
    const int rv = nghttp2_session_server_new(&raw, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0)
        throw std::bad_alloc{};
    session_.reset(raw);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, HTTP2_MAX_CONCURRENT_STREAMS},
    };
    if (nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings)) !=
        0)
        throw std::bad_alloc{};
}

Http2Session::~Http2Session() {
    // Deleting the session calls stream_close for the streams still open; nobody listens now.
    events_.closed = [](std::int32_t) {};
    session_.reset();
}

bool Http2Session::receive(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t used = nghttp2_session_mem_recv(session_.get(), bytes.data(), bytes.size());
        if (used < 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(used));
    }
    return true;
}

bool Http2Session::collect_output(std::string& out) {
    for (;;) {
        const std::uint8_t* data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session_.get(), &data);
        if (size < 0)
            return false;
        if (size == 0)
            return true;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
}

bool Http2Session::alive() const noexcept {
    return nghttp2_session_want_read(session_.get()) != 0 ||
           nghttp2_session_want_write(session_.get()) != 0;
}

bool Http2Session::submit_response(
    std::int32_t stream_id, unsigned status,
    std::span<const std::pair<std::string_view, std::string_view>> headers, Http2Body body) {
    const auto it = streams_.find(stream_id);
    if (it == streams_.end())
        return false;
    auto& stream = *it->second;
    stream.body = std::move(body);
    if (!stream.body.owned.empty())
        stream.body.fixed = stream.body.owned;

    const std::string status_text = std::to_string(status);
    std::vector<nghttp2_nv> nva;
    nva.reserve(headers.size() + 1);
    const auto add = [&nva](std::string_view name, std::string_view value) {
        nva.push_back(nghttp2_nv{
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
            const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
            name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status_text);
    for (const auto& [name, value] : headers)
        add(name, value);

    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const bool has_body =
        stream.body.kind == Http2Body::Kind::stream ||
        (stream.body.kind == Http2Body::Kind::fixed && !stream.body.fixed.empty());
    // nghttp2 copies the header texts; the body stays in the stream's data.
    return nghttp2_submit_response(session_.get(), stream_id, nva.data(), nva.size(),
                                   has_body ? &provider : nullptr) == 0;
}

bool Http2Session::push_stream_data(std::int32_t stream_id, std::string_view text, bool end) {
    const auto it = streams_.find(stream_id);
    if (it == streams_.end())
        return false;
    auto& stream = *it->second;
    stream.pending.append(text);
    stream.stream_ended = stream.stream_ended || end;
    if (stream.deferred) {
        stream.deferred = false;
        if (nghttp2_session_resume_data(session_.get(), stream_id) != 0)
            return false;
    }
    return true;
}

std::size_t Http2Session::pending_stream_bytes(std::int32_t stream_id) const noexcept {
    const auto it = streams_.find(stream_id);
    return it == streams_.end() ? 0 : it->second->pending.size();
}

bool Http2Session::is_open(std::int32_t stream_id) const noexcept {
    return streams_.contains(stream_id);
}

} // namespace quillmere::net
