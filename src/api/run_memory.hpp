#pragma once

#include <algorithm>
#include <cstdint>

namespace quillmere::api {

/// The memory a run holds, reserved from the MemoryBudget as it comes to hold it: its histogram's
/// window (and a stream its rounds run ahead) when it starts; a one-shot the piece of its answer
/// on its way out, a stream the text of the records it makes, sized by what the rounds run so far
/// can make.

[[nodiscard]] constexpr std::uint64_t decimal_digits(std::uint64_t value) noexcept {
    std::uint64_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

/// The text of `entries` histogram entries that add up to `rounds`: each is "0," or at most the
/// digits of `rounds` and a comma, and at most `rounds` of them are not zero. With the entries of
/// a reported histogram and the rounds run so far, this is within a few bytes an entry of the
/// real text.
[[nodiscard]] constexpr std::uint64_t counts_text_bound(std::uint64_t entries,
                                                        std::uint32_t rounds) noexcept {
    const std::uint64_t not_zero = std::min<std::uint64_t>(entries, rounds);
    return 2 * entries + not_zero * (decimal_digits(rounds) - 1) + 2;
}

/// The fields of a record or answer other than its counts, with room to spare.
inline constexpr std::uint64_t RECORD_FRAME_BYTES = 512;

/// What the connection holds at once of an answer whose text is made as it is written.
inline constexpr std::uint64_t ANSWER_PIECE_BYTES = std::uint64_t{64} * 1024;

/// The text of an answer or a record (with its event framing) whose reported histogram has
/// `entries` entries and holds `rounds` rounds.
[[nodiscard]] constexpr std::uint64_t answer_text_bytes(std::uint64_t entries,
                                                        std::uint32_t rounds) noexcept {
    return counts_text_bound(entries, rounds) + RECORD_FRAME_BYTES;
}

} // namespace quillmere::api
