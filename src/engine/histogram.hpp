#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace quillmere::engine {

/// A run's histogram of unsigned 32-bit entries, all zero at the start. The entries come zeroed
/// from the allocator instead of being written: the pages of a large histogram that no round
/// reaches are never touched and cost no resident memory. Move-only; the memory is freed when
/// the histogram ends.
class Histogram {
  public:
    /// No entries.
    Histogram() noexcept = default;
    /// `entries` zero entries, or nothing when the memory cannot be had.
    [[nodiscard]] static std::optional<Histogram> zeroed(std::size_t entries) noexcept;
    /// A copy of `entries`, or nothing when the memory cannot be had.
    [[nodiscard]] static std::optional<Histogram>
    copy_of(std::span<const std::uint32_t> entries) noexcept;

    [[nodiscard]] std::span<std::uint32_t> entries() noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::span<const std::uint32_t> entries() const noexcept {
        return {data_.get(), size_};
    }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    /// The memory that a histogram of `entries` entries holds.
    [[nodiscard]] static constexpr std::uint64_t bytes_for(std::uint64_t entries) noexcept {
        return entries * sizeof(std::uint32_t);
    }

    /// Keeps the first `entries` entries (at most size()); the memory stays until the end.
    void shorten(std::size_t entries) noexcept {
        if (entries < size_)
            size_ = entries;
    }

  private:
    struct Free {
        void operator()(std::uint32_t* entries) const noexcept { std::free(entries); }
    };

    Histogram(std::uint32_t* data, std::size_t size) noexcept : data_{data}, size_{size} {}

    std::unique_ptr<std::uint32_t[], Free> data_;
    std::size_t size_ = 0;
};

} // namespace quillmere::engine
