#pragma once

#include <chrono>

namespace quillmere::engine {

/// A run's clock: monotonic, started when constructed.
class Stopwatch {
  public:
    Stopwatch() noexcept : start_{std::chrono::steady_clock::now()} {}

    /// Time since the start as whole seconds plus nanoseconds, in milliseconds with fractions.
    [[nodiscard]] double elapsed_ms() const noexcept {
        using namespace std::chrono;
        const auto since = steady_clock::now() - start_;
        const auto secs = duration_cast<seconds>(since);
        const auto nanos = duration_cast<nanoseconds>(since - secs);
        return (static_cast<double>(secs.count()) +
                static_cast<double>(nanos.count()) / 1'000'000'000.0) *
               1000.0;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace quillmere::engine
