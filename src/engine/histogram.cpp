#include "histogram.hpp"

#include <algorithm>

namespace quillmere::engine {

std::optional<Histogram> Histogram::zeroed(std::size_t entries) noexcept {
    if (entries == 0)
        return Histogram{nullptr, 0};
    // calloc knows which memory is already zero (fresh pages of a mapping) and leaves it alone.
    auto* data = static_cast<std::uint32_t*>(std::calloc(entries, sizeof(std::uint32_t)));
    if (data == nullptr)
        return std::nullopt;
    return Histogram{data, entries};
}

std::optional<Histogram> Histogram::copy_of(std::span<const std::uint32_t> entries) noexcept {
    auto copy = zeroed(entries.size());
    if (copy)
        std::copy(entries.begin(), entries.end(), copy->entries().begin());
    return copy;
}

} // namespace quillmere::engine
