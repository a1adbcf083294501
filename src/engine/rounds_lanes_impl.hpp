#pragma once

// The lane loop shared by the SIMD kernels, written once over a vector type V. Include it only from
// a kernel's own file, with V defined in that file's unnamed namespace: the instantiation then
// stays inside that file and is compiled for its instruction set alone. V provides
//   Vec, Mask, WIDTH (lanes per Vec), GROUPS (Vecs interleaved),
//   zero, broadcast, load, store, add, bit_xor, xor3 ((a ^ b) ^ c), shl<K>, rotl<K>,
//   bit_mask(words, bit)       -> lanes whose word has that bit set
//   xor_where(acc, mask, x)    -> acc ^ x in the masked lanes
//   prepare_threshold(t)       -> the form count_below compares against
//   count_below(count, u, t)   -> count + 1 in the lanes where u < threshold, unsigned

#include "rounds_lanes.hpp"

#include <cstddef>
#include <cstdint>

namespace quillmere::engine::lanes {

template <class V> struct Lanes {
    static constexpr std::size_t GROUPS = V::GROUPS;
    static constexpr std::size_t WIDTH = V::WIDTH;
    static constexpr std::size_t COUNT = GROUPS * WIDTH;
    using Vec = typename V::Vec;

    Vec s0[GROUPS], s1[GROUPS], s2[GROUPS], s3[GROUPS];

    /// Lane j's start: the xor of powers[i] over the set bits i of its jump polynomial.
    void start(const LaneJob& job) noexcept {
#pragma GCC unroll 8
        for (std::size_t g = 0; g < GROUPS; ++g)
            s0[g] = s1[g] = s2[g] = s3[g] = V::zero();
        for (std::size_t i = 0; i < 256; ++i) {
            const Vec p0 = V::broadcast(job.powers[i][0]);
            const Vec p1 = V::broadcast(job.powers[i][1]);
            const Vec p2 = V::broadcast(job.powers[i][2]);
            const Vec p3 = V::broadcast(job.powers[i][3]);
            const std::uint64_t* words = job.lane_poly_words + (i / 64) * COUNT;
#pragma GCC unroll 8
            for (std::size_t g = 0; g < GROUPS; ++g) {
                const auto mask = V::bit_mask(V::load(words + g * WIDTH), static_cast<int>(i % 64));
                s0[g] = V::xor_where(s0[g], mask, p0);
                s1[g] = V::xor_where(s1[g], mask, p1);
                s2[g] = V::xor_where(s2[g], mask, p2);
                s3[g] = V::xor_where(s3[g], mask, p3);
            }
        }
    }

    /// One round in every lane; wins[j] receives lane j's win count.
    void play_round(std::uint32_t total_players, Vec threshold, std::uint64_t* wins) noexcept {
        Vec count[GROUPS];
#pragma GCC unroll 8
        for (std::size_t g = 0; g < GROUPS; ++g)
            count[g] = V::zero();
        for (std::uint32_t player = 0; player < total_players; ++player) {
#pragma GCC unroll 8
            for (std::size_t g = 0; g < GROUPS; ++g) {
                // xoshiro256++, as SimRng::next_output, one generator per lane
                const Vec u = V::add(V::template rotl<23>(V::add(s0[g], s3[g])), s0[g]);
                const Vec t = V::template shl<17>(s1[g]);
                // Written as xor3 so that AVX-512 merges the xors; AVX2 shares s2 ^ s0 and s3 ^ s1.
                const Vec s3_s1 = V::bit_xor(s3[g], s1[g]);
                const Vec next_s1 = V::xor3(s2[g], s0[g], s1[g]);
                const Vec next_s2 = V::xor3(s2[g], s0[g], t);
                s0[g] = V::xor3(s3[g], s1[g], s0[g]);
                s1[g] = next_s1;
                s2[g] = next_s2;
                s3[g] = V::template rotl<45>(s3_s1);
                count[g] = V::count_below(count[g], u, threshold);
            }
        }
#pragma GCC unroll 8
        for (std::size_t g = 0; g < GROUPS; ++g)
            V::store(wins + g * WIDTH, count[g]);
    }

    void store_last_lane(std::uint64_t* state) noexcept {
        std::uint64_t words[4][WIDTH];
        V::store(words[0], s0[GROUPS - 1]);
        V::store(words[1], s1[GROUPS - 1]);
        V::store(words[2], s2[GROUPS - 1]);
        V::store(words[3], s3[GROUPS - 1]);
        for (std::size_t w = 0; w < 4; ++w)
            state[w] = words[w][WIDTH - 1];
    }
};

/// Runs the lanes and hands every round's win count to record(lane, round, wins), where round
/// counts from 0 within the lane's block.
template <class V, class Record> void run_lanes_into(const LaneJob& job, Record record) noexcept {
    Lanes<V> lanes;
    lanes.start(job);
    const auto threshold = V::prepare_threshold(job.threshold);
    std::uint64_t wins[Lanes<V>::COUNT];
    for (std::uint32_t round = 0; round < job.block_rounds; ++round) {
        lanes.play_round(job.total_players, threshold, wins);
        for (std::size_t lane = 0; lane < Lanes<V>::COUNT; ++lane)
            record(lane, round, wins[lane]);
    }
    // The last lane never runs an extra round, so this is where the call ends.
    lanes.store_last_lane(job.end_state);
    if (job.extra_lanes == 0)
        return;
    // Every lane plays this round, but only the first extra_lanes of them own one more round: the
    // others' draws belong to the next lane's block and are dropped.
    lanes.play_round(job.total_players, threshold, wins);
    for (std::size_t lane = 0; lane < job.extra_lanes; ++lane)
        record(lane, job.block_rounds, wins[lane]);
}

/// With few players the lanes of a round mostly hit the same entries, and each increment would
/// wait for the one before it; spread over several copies of the histogram they do not.
inline constexpr std::size_t SPREAD_COPIES = 4;
inline constexpr std::size_t SPREAD_ENTRIES = 64;

template <class V> void run_lanes(const LaneJob& job) noexcept {
    if (job.round_wins != nullptr) {
        // Lane j's first round in the call, as LanePlan places it (no std::min: see
        // rounds_lanes.hpp on templates shared with portable code).
        std::size_t first_round[Lanes<V>::COUNT];
        for (std::size_t lane = 0; lane < Lanes<V>::COUNT; ++lane)
            first_round[lane] = lane * job.block_rounds +
                                (lane < job.extra_lanes ? lane : std::size_t{job.extra_lanes});
        run_lanes_into<V>(job, [&](std::size_t lane, std::uint32_t round, std::uint64_t k) {
            job.round_wins[first_round[lane] + round] = static_cast<std::uint32_t>(k);
        });
        return;
    }
    if (job.total_players >= SPREAD_ENTRIES) {
        run_lanes_into<V>(job,
                          [&](std::size_t, std::uint32_t, std::uint64_t k) { ++job.counts[k]; });
        return;
    }
    std::uint32_t spread[SPREAD_COPIES][SPREAD_ENTRIES] = {};
    run_lanes_into<V>(job, [&](std::size_t lane, std::uint32_t, std::uint64_t k) {
        ++spread[lane % SPREAD_COPIES][k];
    });
    // Each copy and each sum holds at most the call's rounds, which fit in 32 bits.
    for (std::size_t k = 0; k <= job.total_players; ++k) {
        for (const auto& copy : spread)
            job.counts[k] += copy[k];
    }
}

} // namespace quillmere::engine::lanes
