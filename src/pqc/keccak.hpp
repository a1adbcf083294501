#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace quillmere::pqc {

using KeccakState = std::array<std::uint64_t, 25>;

/// Keccak-f[1600] (FIPS 202, 24 rounds) on the state as 25 little-endian lanes.
void keccak_f1600(KeccakState& state) noexcept;

/// A Keccak sponge with a rate of `Rate` bytes whose padding starts with `Suffix` (the
/// domain-separation bits and the first padding bit: 0x06 for SHA-3, 0x1F for SHAKE).
/// Absorb any number of times, then squeeze any number of times in pieces of any size; the first
/// squeeze pads. The state is wiped on destruction because it may hold secret input.
template <std::size_t Rate, std::uint8_t Suffix> class KeccakSponge {
    static_assert(Rate % 8 == 0 && Rate < 200);

  public:
    KeccakSponge() = default;
    KeccakSponge(const KeccakSponge&) = delete;
    KeccakSponge& operator=(const KeccakSponge&) = delete;
    ~KeccakSponge();

    /// Call only before the first squeeze.
    void absorb(std::span<const std::uint8_t> input) noexcept;
    void squeeze(std::span<std::uint8_t> output) noexcept;

  private:
    KeccakState state_{};
    std::size_t offset_ = 0; // position in the current block, absorbing or squeezing
    bool squeezing_ = false;
};

using Shake128 = KeccakSponge<168, 0x1F>;
using Shake256 = KeccakSponge<136, 0x1F>;
using Sha3For256 = KeccakSponge<136, 0x06>;
using Sha3For512 = KeccakSponge<72, 0x06>;

extern template class KeccakSponge<168, 0x1F>;
extern template class KeccakSponge<136, 0x1F>;
extern template class KeccakSponge<136, 0x06>;
extern template class KeccakSponge<72, 0x06>;

using ByteParts = std::initializer_list<std::span<const std::uint8_t>>;

/// SHA3-256 of the concatenation of `parts`.
void sha3_256(ByteParts parts, std::span<std::uint8_t, 32> digest) noexcept;
/// SHA3-512 of the concatenation of `parts`.
void sha3_512(ByteParts parts, std::span<std::uint8_t, 64> digest) noexcept;
/// The first `output.size()` bytes of SHAKE256 of the concatenation of `parts`.
void shake256(ByteParts parts, std::span<std::uint8_t> output) noexcept;

} // namespace quillmere::pqc
