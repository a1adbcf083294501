#pragma once

#include "api/memory_budget.hpp"

#include <cstdint>

namespace quillmere::api {

/// What `budget`, made with `capacity` bytes, has reserved now: found by reserving the most that
/// fits (and letting it go at once).
inline std::uint64_t held(MemoryBudget& budget, std::uint64_t capacity) {
    std::uint64_t fits = 0;
    std::uint64_t beyond = capacity + 1;
    while (beyond - fits > 1) {
        const std::uint64_t middle = fits + (beyond - fits) / 2;
        if (budget.try_reserve(middle))
            fits = middle;
        else
            beyond = middle;
    }
    return capacity - fits;
}

} // namespace quillmere::api
