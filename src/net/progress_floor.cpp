#include "progress_floor.hpp"

#include <algorithm>

namespace quillmere::net {

ProgressFloor::ProgressFloor(clock::time_point start, const ProgressLimits& limits) noexcept
    : limits_{limits}, last_at_{start} {
    limits_.window = std::clamp(limits_.window, std::chrono::seconds{1}, MAX_WINDOW);
}

void ProgressFloor::note(clock::time_point now, std::uint64_t sent, bool waiting) noexcept {
    if (now > last_at_) {
        if (waiting_) {
            waited_ += now - last_at_;
            advance(std::chrono::floor<std::chrono::seconds>(waited_).count(), sent);
        }
        last_at_ = now;
    }
    sent_ = std::max(sent_, sent);
    waiting_ = waiting;
}

void ProgressFloor::advance(std::int64_t whole, std::uint64_t sent) noexcept {
    const auto size = static_cast<std::int64_t>(through_.size());
    const auto grace = limits_.grace.count();
    const auto step = LONG_STEP.count();
    // Seconds passed between two notes get the earlier total (the kinder reading), the last one
    // the total now.
    if (whole - size > seconds_)
        seconds_ = whole - size;
    while (seconds_ < whole) {
        ++seconds_;
        const auto through = seconds_ == whole ? sent : sent_;
        through_[static_cast<std::size_t>(seconds_ % size)] = through;
        if (seconds_ % step == 0)
            through_long_[static_cast<std::size_t>((seconds_ / step) % size)] = through;
    }
    const auto window = limits_.window.count();
    if (seconds_ - window < grace)
        return;
    const auto rate = limits_.floor_rate;
    const auto at = through_[static_cast<std::size_t>(seconds_ % size)];
    const auto then = through_[static_cast<std::size_t>((seconds_ - window) % size)];
    if (at - then >= rate * static_cast<std::uint64_t>(window))
        return;
    // Slow over the last window: slow over the long one too (from the start while the answer is
    // younger than that), so that a client that took much ahead into its own buffers, and reads
    // them at its pace before it opens its window again, keeps its answer.
    const auto long_window = LONG_WINDOWS * window;
    std::int64_t since = 0;
    std::uint64_t base = 0;
    if (seconds_ - long_window >= grace) {
        since = (seconds_ - long_window) / step * step;
        base = through_long_[static_cast<std::size_t>((since / step) % size)];
    }
    if (at - base < rate * static_cast<std::uint64_t>(seconds_ - since))
        too_slow_ = true;
}

ProgressFloor::clock::time_point ProgressFloor::next_check() const noexcept {
    return waiting_ && !too_slow_ ? last_at_ + std::chrono::seconds{1} : clock::time_point::max();
}

} // namespace quillmere::net
