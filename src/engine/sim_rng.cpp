/*
 * Builds a generator's four state words; operating system bytes go through the same decoding as a
 * caller's seed, so the all-zero replacement covers both.
 */
#include "sim_rng.hpp"

#include "host/random.hpp"

namespace quillmere::engine {

namespace {

std::uint64_t splitmix64_next(std::uint64_t& state) noexcept {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

std::uint64_t read_le64(std::span<const std::uint8_t, 8> bytes) noexcept {
    std::uint64_t word = 0;
    // Goes from the last byte down so that byte 0 ends lowest: 01 02 and six zeros give 0x0201 on
    // any CPU.
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[static_cast<std::size_t>(i)];
    return word;
}

} // namespace

SimRng SimRng::from_os_random() noexcept {
    std::array<std::uint8_t, 32> seed{};
    host::fill_os_random(seed);
    return from_seed_bytes(seed);
}

SimRng SimRng::from_seed_bytes(std::span<const std::uint8_t, 32> seed) noexcept {
    State s{};
    for (std::size_t i = 0; i < 4; ++i)
        s[i] = read_le64(seed.subspan(i * 8).first<8>());
    // An all-zero state would only ever step to itself and output 0.
    if ((s[0] | s[1] | s[2] | s[3]) == 0) {
        std::uint64_t sm = 0;
        for (auto& word : s)
            word = splitmix64_next(sm);
    }
    return SimRng{s};
}

SimRng SimRng::from_state(const State& state) noexcept { return SimRng{state}; }

} // namespace quillmere::engine
