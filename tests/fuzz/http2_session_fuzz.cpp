// An HTTP/2 server session fed any bytes after the client preface, in pieces, answering every
// request that completes (some with an event stream) and writing out what it frames.
#include "net/http2_session.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// An event stream of one record, or of none when asked before it is ready.
class OneRecord final : public quillmere::net::RecordSource {
  public:
    Taken take() override {
        if (taken_)
            return Taken::end;
        taken_ = true;
        text_ = quillmere::net::HeldText{"data: {}\n\n"};
        return Taken::record;
    }
    quillmere::net::TextSource& text() noexcept override { return text_; }
    void when_ready(quillmere::net::Task wake) override { wake(); }

  private:
    bool taken_ = false;
    quillmere::net::HeldText text_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::net;
    constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 128;
    std::vector<std::int32_t> ready;
    auto made = Http2Session::create([&ready](std::int32_t id) { ready.push_back(id); },
                                     [] { return Task{}; });
    if (!made)
        std::abort();
    Http2Session& session = **made;
    if (!session.receive({reinterpret_cast<const std::uint8_t*>(PREFACE.data()), PREFACE.size()}))
        std::abort();
    std::string out;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        if (!session.receive({data + at, n}))
            return 0;
        for (const auto id : ready) {
            auto request = session.take_request(id);
            if (!request)
                continue;
            if (id % 4 == 1) {
                session.respond(
                    id, Response{.status = 200, .body = EventStream{std::make_unique<OneRecord>()}},
                    request->method, "d");
            } else {
                session.respond(id, Response{.status = 200, .body = request->target.text()},
                                request->method, "d");
            }
        }
        ready.clear();
        // Now and then every time limit passes, so that streams are reset at any step.
        if (data[at] % 16 == 0)
            session.expire(Http2Session::clock::now() + std::chrono::minutes{2});
        session.resume_streams();
        out.clear();
        if (!session.collect_output(out, 1 << 16))
            return 0;
    }
    return 0;
}
