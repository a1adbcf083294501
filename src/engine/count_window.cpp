#include "count_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::engine {

namespace {

/// Entries a window grows by at least, beyond what it must hold, so that a run whose counts
/// wander past its expected spread grows it a few times, not at every new count.
constexpr std::uint32_t MIN_GROWTH = 256;

/// The exponent of the bound: two sides, 2^32 rounds, odds of 2^-64 for the whole run.
constexpr double BOUND_EXPONENT = 70;

std::uint32_t* zeroed(std::uint64_t entries) noexcept {
    // calloc knows which memory is already zero (fresh pages of a mapping) and leaves it alone.
    return static_cast<std::uint32_t*>(
        std::calloc(static_cast<std::size_t>(entries), sizeof(std::uint32_t)));
}

} // namespace

std::optional<CountWindow> CountWindow::covering(std::uint32_t low, std::uint32_t high) noexcept {
    CountWindow window;
    if (!window.cover(low, high))
        return std::nullopt;
    return window;
}

CountWindow CountWindow::over(std::span<std::uint32_t> counts) noexcept {
    CountWindow window;
    window.data_ = counts.data();
    window.size_ = counts.size();
    return window;
}

bool CountWindow::grow(std::uint32_t low, std::uint32_t high) noexcept {
    if (size_ > 0 && !owned_) {
        spoiled_ = true; // a view holds all there is
        return false;
    }
    std::uint64_t new_low = low;
    std::uint64_t new_high = high;
    if (size_ > 0) {
        const std::uint64_t last = std::uint64_t{first_} + size_ - 1;
        const std::uint64_t slack = std::max<std::uint64_t>(size_ / 2, MIN_GROWTH);
        new_low = low < first_ ? (low > slack ? low - slack : 0) : first_;
        new_high = high > last ? std::min<std::uint64_t>(std::uint64_t{high} + slack,
                                                         std::numeric_limits<std::uint32_t>::max())
                               : last;
    }
    const std::uint64_t entries = new_high - new_low + 1;
    auto* data = zeroed(entries);
    if (data == nullptr) {
        spoiled_ = true;
        return false;
    }
    if (size_ > 0)
        std::copy_n(data_, size_, data + (first_ - new_low));
    owned_.reset(data);
    data_ = data;
    first_ = static_cast<std::uint32_t>(new_low);
    size_ = static_cast<std::size_t>(entries);
    return true;
}

ReportedCounts CountWindow::reported(std::uint32_t max_wins) const noexcept {
    const std::uint64_t end = std::uint64_t{max_wins} + 1;
    const std::uint64_t zeros = std::min<std::uint64_t>(first_, end);
    const std::uint64_t held = std::min<std::uint64_t>(end - zeros, size_);
    return {static_cast<std::uint32_t>(zeros), {data_, static_cast<std::size_t>(held)}};
}

CountRange likely_counts(std::uint32_t players, double p) noexcept {
    const double n = players;
    const double q = std::clamp(std::isnan(p) ? 0.0 : p, 0.0, 1.0);
    const double mean = n * q;
    const double variance = mean * (1 - q);
    // P(|X - mean| >= t) <= 2 exp(-t^2 / (2 (variance + t / 3))) for a sum of Bernoulli trials.
    const double c = BOUND_EXPONENT;
    const double t = c / 3 + std::sqrt(c * c / 9 + 2 * c * variance);
    const double low = std::max(0.0, std::floor(mean - t));
    const double high = std::min(n, std::ceil(mean + t));
    return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
}

} // namespace quillmere::engine
