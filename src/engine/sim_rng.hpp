#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillmere::engine {

/// The simulation's xoshiro256++ generator. One generator belongs to one run; it is never shared
/// between threads, stored or reseeded. The state is never all zero.
class SimRng {
  public:
    using State = std::array<std::uint64_t, 4>;

    /// Seeds from one 32-byte request to the operating system's random source.
    [[nodiscard]] static SimRng from_os_random() noexcept;
    /// Reads four little-endian words; an all-zero seed is replaced by the first four SplitMix64
    /// outputs from state 0.
    [[nodiscard]] static SimRng from_seed_bytes(std::span<const std::uint8_t, 32> seed) noexcept;
    /// A generator at a given state, for kernels that advance the state themselves and for tests
    /// that need outputs of a known value. `state` must not be all zero.
    [[nodiscard]] static SimRng from_state(const State& state) noexcept;

    [[nodiscard]] std::uint64_t next_output() noexcept {
        const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    [[nodiscard]] const State& state() const noexcept { return s_; }

    static constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept {
        return (x << k) | (x >> (64 - k));
    }

  private:
    explicit SimRng(const State& state) noexcept : s_{state} {}

    State s_;
};

} // namespace quillmere::engine
