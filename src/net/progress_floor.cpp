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
            const auto whole = std::chrono::floor<std::chrono::seconds>(waited_).count();
            const auto size = static_cast<std::int64_t>(through_.size());
            // Seconds passed between two notes get the earlier total (the kinder reading), the
            // last one the total now.
            seconds_ = std::max(seconds_, whole - size);
            while (seconds_ < whole) {
                ++seconds_;
                through_[static_cast<std::size_t>(seconds_ % size)] =
                    seconds_ == whole ? sent : sent_;
            }
            const auto window = limits_.window.count();
            if (seconds_ - window >= limits_.grace.count()) {
                const auto then = through_[static_cast<std::size_t>((seconds_ - window) % size)];
                const auto at = through_[static_cast<std::size_t>(seconds_ % size)];
                if (at - then < limits_.floor_rate * static_cast<std::uint64_t>(window))
                    too_slow_ = true;
            }
        }
        last_at_ = now;
    }
    sent_ = std::max(sent_, sent);
    waiting_ = waiting;
}

ProgressFloor::clock::time_point ProgressFloor::next_check() const noexcept {
    return waiting_ && !too_slow_ ? last_at_ + std::chrono::seconds{1} : clock::time_point::max();
}

} // namespace quillmere::net
