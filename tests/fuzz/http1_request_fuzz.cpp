// HTTP/1.x request heads and bodies from any bytes, fed in pieces as reads deliver them, and the
// request each one turns into.
#include "net/dispatch.hpp"
#include "net/http1_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::net;
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces; the rest is what the client sent.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input{reinterpret_cast<const char*>(data + 1), size - 1};
    const Router router{{{"/api/simulate", [](const Request&) { return Response{}; },
                          RunOn::blocking_pool, Callers::same_origin}},
                        {"", [](const Request&) { return Response{}; }}};

    Http1RequestReader reader;
    std::string buffered;
    std::size_t at = 0;
    while (at < input.size() || !buffered.empty()) {
        const auto n = std::min(piece, input.size() - at);
        buffered.append(input.substr(at, n));
        at += n;
        std::size_t used = 0;
        const auto status = reader.feed(buffered, used);
        if (used > buffered.size())
            std::abort();
        buffered.erase(0, used);
        if (status == Http1RequestReader::Status::error)
            return 0;
        if (status == Http1RequestReader::Status::need_more) {
            if (at == input.size())
                return 0;
            continue;
        }
        const auto& head = reader.request();
        const Request request{.method = head.method,
                              .target = head.target,
                              .origin = head.origin,
                              .sec_fetch_site = head.sec_fetch_site};
        static_cast<void>(request.query());
        static_cast<void>(dispatch(router, request));
        reader.reset();
    }
    return 0;
}
