// An HTTP/2 server session fed any bytes after the client preface, in pieces, answering every
// request that completes (some with an event stream) and writing out what it frames.
#include "net/http2_session.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

class Line final : public quillmere::net::Record {
  public:
    void append_text(std::string& out) const override { out += "data: {}\n\n"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::net;
    constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 128;
    std::vector<std::int32_t> ready;
    std::vector<RecordSender> senders;
    Http2Session session{[&ready](std::int32_t id) { ready.push_back(id); }, [] { return Task{}; }};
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
                auto [sender, receiver] = make_channel(8);
                static_cast<void>(sender.try_send(std::make_unique<Line>()));
                senders.push_back(std::move(sender));
                session.respond(id,
                                Response{.status = 200, .body = EventStream{std::move(receiver)}},
                                request->method, "d");
            } else {
                session.respond(id, Response{.status = 200, .body = request->target},
                                request->method, "d");
            }
        }
        ready.clear();
        session.resume_streams();
        out.clear();
        if (!session.collect_output(out, 1 << 16))
            return 0;
        if (senders.size() > 4)
            senders.erase(senders.begin()); // an event stream ends
    }
    return 0;
}
