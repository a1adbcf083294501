#pragma once

#include <algorithm>
#include <cstdint>

namespace quillmere::api {

/// Upper bounds of the memory a run touches, reserved from the MemoryBudget before it starts.

[[nodiscard]] constexpr std::uint64_t decimal_digits(std::uint64_t value) noexcept {
    std::uint64_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

/// The text of `entries` histogram entries that add up to `rounds`: each is "0," or at most the
/// digits of `rounds` and a comma, and at most `rounds` of them are not zero.
[[nodiscard]] constexpr std::uint64_t counts_text_bound(std::uint64_t entries,
                                                        std::uint32_t rounds) noexcept {
    const std::uint64_t not_zero = std::min<std::uint64_t>(entries, rounds);
    return 2 * entries + not_zero * (decimal_digits(rounds) - 1) + 2;
}

/// The fields of a record or answer other than its counts, with room to spare.
inline constexpr std::uint64_t RECORD_FRAME_BYTES = 512;

/// A histogram of `players` + 1 entries.
[[nodiscard]] constexpr std::uint64_t histogram_bytes(std::uint32_t players) noexcept {
    return 4 * (std::uint64_t{players} + 1);
}

/// A one-shot run: its histogram and its answer's text.
[[nodiscard]] constexpr std::uint64_t one_shot_bytes(std::uint32_t players,
                                                     std::uint32_t rounds) noexcept {
    return histogram_bytes(players) + counts_text_bound(std::uint64_t{players} + 1, rounds) +
           RECORD_FRAME_BYTES;
}

/// One streamed record of `entries` counts: its copy of them and its event text.
[[nodiscard]] constexpr std::uint64_t record_bytes(std::uint64_t entries,
                                                   std::uint32_t rounds) noexcept {
    return 4 * entries + counts_text_bound(entries, rounds) + RECORD_FRAME_BYTES;
}

/// A stream whose chunks are small runs several at once, up to this many draws and rounds, and
/// keeps each round's win count until its chunk is sent.
inline constexpr std::uint64_t STREAM_AHEAD_DRAWS = std::uint64_t{1} << 23;
inline constexpr std::uint32_t STREAM_AHEAD_ROUNDS = 1 << 20;

/// What a stream always holds: its histogram, the win counts of the rounds it runs ahead, and two
/// records of the largest size, one queued and one being written, which it may make without a
/// reservation of their own.
[[nodiscard]] constexpr std::uint64_t stream_base_bytes(std::uint32_t players,
                                                        std::uint32_t rounds) noexcept {
    return histogram_bytes(players) + 4 * std::uint64_t{std::min(rounds, STREAM_AHEAD_ROUNDS)} +
           2 * record_bytes(std::uint64_t{players} + 1, rounds);
}

} // namespace quillmere::api
