// The query text of both simulation endpoints: form decoding, reading and resolving the
// parameters, and the JSON form of an answer built from them.
#include "api/form_decode.hpp"
#include "api/json.hpp"
#include "api/sim_params.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::api;
    namespace engine = quillmere::engine;
    const std::string_view query{reinterpret_cast<const char*>(data), size};
    for (const auto& [key, value] : decode_form(query)) {
        // Decoded text is valid UTF-8: decoding it again as bytes changes nothing.
        if (utf8_lossy(key) != key || utf8_lossy(value) != value)
            std::abort();
    }
    const auto params = parse_sim_params(query);
    if (!params) {
        if (params.error().empty() || params.error().find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    const auto effective = resolve_params(*params);
    if (!(effective.draw_rate >= 0.0 && effective.draw_rate <= 1.0) ||
        effective.total_players == 0 || effective.rounds == 0)
        std::abort();
    static_cast<void>(size_limit_text(effective));
    // Every round at 0 wins: a window of the one entry.
    auto counts = engine::CountWindow::covering(0, 0);
    if (!counts)
        return 0;
    counts->add(0, effective.rounds);
    const SimResult result{.draw_rate = effective.draw_rate,
                           .total_players = effective.total_players,
                           .rounds = effective.rounds,
                           .counts = std::move(*counts),
                           .min_wins = 0,
                           .max_wins = 0,
                           .elapsed_ms = effective.draw_rate};
    if (to_json(result).find('\n') != std::string::npos)
        std::abort();
    return 0;
}
