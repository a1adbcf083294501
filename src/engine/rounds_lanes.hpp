#pragma once

// The interface between the kernel dispatcher and the SIMD kernels. The kernels are compiled for
// instruction sets the rest of the program may not assume, so this header holds plain data only:
// a kernel that instantiated a template shared with portable code (std::array, std::span) could
// have its copy of that template linked into the portable callers as well.

#include <cstdint>

namespace quillmere::engine {

/// One call's rounds split among a kernel's lanes as LanePlan describes: lane j starts at the draw
/// its jump polynomial stands for and runs `block_rounds` rounds, one more when j < `extra_lanes`;
/// the last lane ends where the call ends.
struct LaneJob {
    /// powers[i] is the generator state i steps after the call's start, i < 256.
    const std::uint64_t (*powers)[4];
    /// Word w of lane j's jump polynomial (x^start_draw mod P) at lane_poly_words[w * lanes + j].
    const std::uint64_t* lane_poly_words;
    std::uint32_t* counts; ///< total_players + 1 entries, or null when round_wins is set
    /// When set, each round's win count is stored here, at the round's index in the call, and
    /// counts is left alone.
    std::uint32_t* round_wins;
    std::uint64_t threshold; ///< an ordinary threshold: the all-win marker never gets here
    std::uint32_t total_players;
    std::uint32_t block_rounds;
    std::uint32_t extra_lanes;
    std::uint64_t* end_state; ///< out: 4 words, the last lane's state after its last round
};

/// Lanes of each kernel: 64-bit generators per register times registers interleaved to hide the
/// latency of one step.
inline constexpr std::uint32_t AVX512_LANES = 32;
inline constexpr std::uint32_t AVX2_LANES = 12;
inline constexpr std::uint32_t NEON_LANES = 9;
inline constexpr std::uint32_t MAX_LANES = AVX512_LANES; // the most of any kernel
static_assert(AVX2_LANES <= MAX_LANES && NEON_LANES <= MAX_LANES);

/// Need AVX-512F, resp. AVX2, on the running CPU; built for x86-64 only.
void run_lanes_avx512(const LaneJob& job) noexcept;
void run_lanes_avx2(const LaneJob& job) noexcept;
/// Needs Advanced SIMD (NEON) on the running CPU; built for arm64 only.
void run_lanes_neon(const LaneJob& job) noexcept;

} // namespace quillmere::engine
