/*
 * Computes SHA-3 and SHAKE output on top of one 1600-bit permutation. Input is XORed into the
 * first Rate bytes of the state, keccak_f1600 mixes all 25 lanes whenever that block is full, and
 * output is read back from the same bytes. offset_ is the cursor for both directions, and
 * squeezing_ marks the one-way switch between them. The one-shot functions at the end run a fresh
 * sponge through absorb, then squeeze.
 */
#include "keccak.hpp"

#include "ossl/secret.hpp"

namespace quillmere::pqc {

namespace {

constexpr std::array<std::uint64_t, 24> ROUND_CONSTANTS = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// rho and pi together: the lane that lands at PI_LANES[i] is rotated by RHO_OFFSETS[i], walking
// the cycle that pi makes through the 24 lanes other than (0, 0).
constexpr std::array<int, 24> RHO_OFFSETS = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                             27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> PI_LANES = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                          15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Needs 0 < k < 64: k = 0 would shift right by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// Bytes fill a lane from its low end whatever the host's byte order: index 10 goes to lane 1,
// shifted left by 16.
void xor_byte(KeccakState& state, std::size_t index, std::uint8_t byte) noexcept {
    state[index / 8] ^= std::uint64_t{byte} << (8 * (index % 8));
}

std::uint8_t get_byte(const KeccakState& state, std::size_t index) noexcept {
    return static_cast<std::uint8_t>(state[index / 8] >> (8 * (index % 8)));
}

std::uint64_t load_lane(const std::uint8_t* bytes) noexcept {
    std::uint64_t lane = 0;
    for (int i = 7; i >= 0; --i)
        lane = (lane << 8) | bytes[i];
    return lane;
}

void store_lane(std::uint64_t lane, std::uint8_t* bytes) noexcept {
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(lane >> (8 * i));
}

} // namespace

void keccak_f1600(KeccakState& a) noexcept {
    for (const std::uint64_t round_constant : ROUND_CONSTANTS) {
        // Theta takes all five column parities before any lane changes, since every column's
        // update needs the old parities of two others.
        std::array<std::uint64_t, 5> c{};
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
            for (int y = 0; y < 25; y += 5)
                a[y + x] ^= d;
        }

        // Each step saves the lane it is about to overwrite, so the cycle runs in place. It starts
        // by reading lane 1 and ends by writing lane 1, the last entry of PI_LANES.
        std::uint64_t carried = a[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            const std::uint64_t next = a[PI_LANES[i]];
            a[PI_LANES[i]] = rotl(carried, RHO_OFFSETS[i]);
            carried = next;
        }

#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
            // The copy is needed because x = 3 and x = 4 read the row's first lanes, which are
            // already overwritten by then.
            const std::array<std::uint64_t, 5> row = {a[y], a[y + 1], a[y + 2], a[y + 3], a[y + 4]};
#pragma GCC unroll 5
            for (int x = 0; x < 5; ++x)
                a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }

        a[0] ^= round_constant;
    }
}

template <std::size_t Rate, std::uint8_t Suffix> KeccakSponge<Rate, Suffix>::~KeccakSponge() {
    ossl::wipe(state_.data(), sizeof state_);
}

template <std::size_t Rate, std::uint8_t Suffix>
void KeccakSponge<Rate, Suffix>::absorb(std::span<const std::uint8_t> input) noexcept {
    std::size_t i = 0;
    while (i < input.size()) {
        if (offset_ % 8 == 0 && input.size() - i >= 8) { // a whole lane at once
            state_[offset_ / 8] ^= load_lane(input.data() + i);
            i += 8;
            offset_ += 8;
        } else {
            xor_byte(state_, offset_++, input[i++]);
        }
        // Permuting as soon as the block fills keeps offset_ below Rate on return, so the padding
        // always has a byte to go to.
        if (offset_ == Rate) {
            keccak_f1600(state_);
            offset_ = 0;
        }
    }
}

template <std::size_t Rate, std::uint8_t Suffix>
void KeccakSponge<Rate, Suffix>::squeeze(std::span<std::uint8_t> output) noexcept {
    if (!squeezing_) {
        xor_byte(state_, offset_, Suffix);
        // With offset_ at Rate - 1 both padding values meet in one byte, and XOR merges them: 0x06
        // and 0x80 give 0x86.
        xor_byte(state_, Rate - 1, 0x80);
        keccak_f1600(state_);
        offset_ = 0;
        squeezing_ = true;
    }
    std::size_t i = 0;
    while (i < output.size()) {
        // The permutation waits until more output is wanted, so offset_ may rest at Rate between
        // calls.
        if (offset_ == Rate) {
            keccak_f1600(state_);
            offset_ = 0;
        }
        if (offset_ % 8 == 0 && output.size() - i >= 8) {
            store_lane(state_[offset_ / 8], output.data() + i);
            i += 8;
            offset_ += 8;
        } else {
            output[i++] = get_byte(state_, offset_++);
        }
    }
}

// The members are defined here and not in the header, so a new pair of rate and suffix needs a
// line here and an extern declaration there.
template class KeccakSponge<168, 0x1F>;
template class KeccakSponge<136, 0x1F>;
template class KeccakSponge<136, 0x06>;
template class KeccakSponge<72, 0x06>;

namespace {

template <class Sponge> void hash_parts(ByteParts parts, std::span<std::uint8_t> output) noexcept {
    Sponge sponge;
    for (const auto part : parts)
        sponge.absorb(part);
    sponge.squeeze(output);
}

} // namespace

void sha3_256(ByteParts parts, std::span<std::uint8_t, 32> digest) noexcept {
    hash_parts<Sha3For256>(parts, digest);
}

void sha3_512(ByteParts parts, std::span<std::uint8_t, 64> digest) noexcept {
    hash_parts<Sha3For512>(parts, digest);
}

void shake256(ByteParts parts, std::span<std::uint8_t> output) noexcept {
    hash_parts<Shake256>(parts, output);
}

} // namespace quillmere::pqc
