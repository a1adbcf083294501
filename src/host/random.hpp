#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmere::host {

/// Fills `out` from the operating system's cryptographic random source in a single request.
/// The result is not examined: a failed request leaves `out` as it was.
void fill_os_random(std::span<std::uint8_t> out) noexcept;

/// Which call the random source makes. On Linux always getrandom.
enum class RandomApi {
    getrandom,    ///< Linux
    process_prng, ///< Windows 8 and later: ProcessPrng in bcryptprimitives.dll
    bcrypt,       ///< Windows without it (wine, Windows 7): BCryptGenRandom, system-preferred
};

/// Looks the random source up, once; later calls and fill_os_random use what it found. Called at
/// start-up, so that no run pays for the lookup.
RandomApi prepare_os_random() noexcept;

/// One way of asking for random bytes; true when the bytes were filled.
using RandomCall = bool (*)(std::uint8_t* out, std::size_t size) noexcept;

/// The random source chosen from what the lookup found: the preferred call where the lookup
/// found it, else the fallback.
struct RandomSource {
    RandomApi api;
    RandomCall call;
};
[[nodiscard]] RandomSource choose_random_source(RandomCall preferred, RandomApi preferred_api,
                                                RandomCall fallback,
                                                RandomApi fallback_api) noexcept;

} // namespace quillmere::host
