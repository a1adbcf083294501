#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace quillmere::net {

/// How fast a client must take an answer: `floor_rate` bytes a second, averaged over any
/// `window` of the time that bytes of the answer wait to be sent, once its first `grace` of such
/// time has passed, unless it took enough over the three windows before (a client that reads ahead
/// into its own buffers). The program's values are 240 B/s over 60 s after 5 s; a test build
/// links shorter ones.
struct ProgressLimits {
    std::uint64_t floor_rate;
    std::chrono::seconds window;
    std::chrono::seconds grace;
};
extern const ProgressLimits PROGRESS_LIMITS;

/// Whether the client of one answer takes it at least at the floor rate. It is told, as often as
/// the caller likes and at least once a second while the answer waits to go out, how many bytes
/// have got through and whether some still wait. Only time spent waiting counts: an answer that
/// waits for its producer between records is not slow. Pure: the caller brings the clock.
class ProgressFloor {
  public:
    using clock = std::chrono::steady_clock;
    /// The longest window that it can keep.
    static constexpr std::chrono::seconds MAX_WINDOW{60};
    /// The long window is this many windows, kept a total every LONG_STEP.
    static constexpr std::int64_t LONG_WINDOWS = 3;
    static constexpr std::chrono::seconds LONG_STEP{10};

    explicit ProgressFloor(clock::time_point start,
                           const ProgressLimits& limits = PROGRESS_LIMITS) noexcept;

    /// By `now`, `sent` bytes (a running total) have got through; `waiting`: some of the answer
    /// waits to be sent from `now` on.
    void note(clock::time_point now, std::uint64_t sent, bool waiting) noexcept;
    /// The client took less than the floor over a whole window: the answer must end.
    [[nodiscard]] bool too_slow() const noexcept { return too_slow_; }
    /// When the caller should note again, if nothing happens before: a second after the last
    /// note while the answer waits, never while it does not.
    [[nodiscard]] clock::time_point next_check() const noexcept;
    [[nodiscard]] bool waiting() const noexcept { return waiting_; }

  private:
    /// Records the totals of the whole seconds of waiting up to `whole`, and checks the floor.
    void advance(std::int64_t whole, std::uint64_t sent) noexcept;

    ProgressLimits limits_;
    clock::time_point last_at_;
    clock::duration waited_{};
    std::uint64_t sent_ = 0;
    bool waiting_ = false;
    bool too_slow_ = false;
    /// Whole seconds of waiting time recorded so far, and the bytes through at each of the last
    /// ones (index: second modulo the size).
    std::int64_t seconds_ = 0;
    std::array<std::uint64_t, MAX_WINDOW.count() + 1> through_{};
    /// The bytes through at each LONG_STEP of waiting (index: step modulo the size).
    std::array<std::uint64_t, MAX_WINDOW.count() + 1> through_long_{};
};

} // namespace quillmere::net
