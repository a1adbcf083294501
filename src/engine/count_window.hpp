#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace quillmere::engine {

/// Entries 0 ... size() - 1 of a histogram of which only the entries from `zeros` on are held:
/// those below are zero. The reported histogram of a run, as its answer writes it.
struct ReportedCounts {
    std::uint32_t zeros = 0;             ///< entries 0 ... zeros - 1, all zero
    std::span<const std::uint32_t> held; ///< the entries from `zeros` on

    [[nodiscard]] std::size_t size() const noexcept { return zeros + held.size(); }
    [[nodiscard]] std::uint32_t operator[](std::size_t k) const noexcept {
        return k < zeros ? 0 : held[k - zeros];
    }
};

/// A run's histogram kept as the window of entries that its counts have reached: entries
/// first() ... first() + size() - 1 are held, every other entry is zero. The window is made as
/// wide as the run's counts are expected to spread and grows when a count lands outside it, so a
/// run of many players holds a few standard deviations of entries, not one entry a player. Its
/// entries come zeroed from the allocator. Move-only.
///
/// A window can also be a view of a caller's whole histogram (over()): it then holds every entry
/// from 0 and never grows.
class CountWindow {
  public:
    /// Holds nothing.
    CountWindow() noexcept = default;
    /// Entries `low` ... `high` (low <= high), all zero; nothing when the memory cannot be had.
    [[nodiscard]] static std::optional<CountWindow> covering(std::uint32_t low,
                                                             std::uint32_t high) noexcept;
    /// A view of `counts`, entries 0 ... counts.size() - 1, which stay the caller's.
    [[nodiscard]] static CountWindow over(std::span<std::uint32_t> counts) noexcept;

    /// Makes the window hold entries `low` ... `high` (low <= high) as well as its own. False, with
    /// the window unchanged and marked spoiled, when the memory cannot be had or a view would
    /// have to grow.
    [[nodiscard]] bool cover(std::uint32_t low, std::uint32_t high) noexcept {
        if (low >= first_ && high - first_ < size_ && size_ > 0)
            return true;
        return grow(low, high);
    }
    /// Adds `n` to entry `k`, which the window holds.
    void add(std::uint32_t k, std::uint32_t n = 1) noexcept { data_[k - first_] += n; }

    [[nodiscard]] std::uint32_t first() const noexcept { return first_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::span<const std::uint32_t> entries() const noexcept { return {data_, size_}; }
    /// Entry `k`, held or not.
    [[nodiscard]] std::uint32_t at(std::uint32_t k) const noexcept {
        return k >= first_ && k - first_ < size_ ? data_[k - first_] : 0;
    }
    /// Entries 0 ... max_wins.
    [[nodiscard]] ReportedCounts reported(std::uint32_t max_wins) const noexcept;
    /// Whether a count was lost because the window could not grow.
    [[nodiscard]] bool spoiled() const noexcept { return spoiled_; }
    /// The memory the window holds (none for a view).
    [[nodiscard]] std::uint64_t bytes() const noexcept {
        return owned_ ? std::uint64_t{size_} * sizeof(std::uint32_t) : 0;
    }

    /// The bytes of a window over `low` ... `high`.
    [[nodiscard]] static constexpr std::uint64_t bytes_for(std::uint32_t low,
                                                           std::uint32_t high) noexcept {
        return (std::uint64_t{high} - low + 1) * sizeof(std::uint32_t);
    }

  private:
    struct Free {
        void operator()(std::uint32_t* entries) const noexcept { std::free(entries); }
    };

    [[nodiscard]] bool grow(std::uint32_t low, std::uint32_t high) noexcept;

    std::unique_ptr<std::uint32_t[], Free> owned_; ///< none for a view
    std::uint32_t* data_ = nullptr;                ///< entry first_
    std::uint32_t first_ = 0;
    std::size_t size_ = 0;
    bool spoiled_ = false;
};

/// The win counts that the rounds of a run of `players` players at probability `p` reach, short of
/// odds below one in 2^64 for a run of 2^32 rounds (a Bernstein bound around the mean): where a
/// run's window starts, and what a run reserves for it.
struct CountRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    friend bool operator==(const CountRange&, const CountRange&) = default;
};
[[nodiscard]] CountRange likely_counts(std::uint32_t players, double p) noexcept;

} // namespace quillmere::engine
