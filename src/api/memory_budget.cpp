#include "memory_budget.hpp"

#include <algorithm>
#include <unistd.h>

namespace quillmere::api {

std::uint64_t MemoryBudget::default_capacity() noexcept {
    constexpr std::uint64_t CEILING = std::uint64_t{4} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return CEILING / 4; // unknown: a modest 1 GiB
    return std::min(CEILING,
                    static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
}

void MemoryBudget::Reservation::release() noexcept {
    if (budget_ == nullptr || bytes_ == 0)
        return;
    {
        const std::lock_guard lock{budget_->mutex_};
        budget_->used_ -= bytes_;
    }
    budget_->released_.notify_all();
    bytes_ = 0;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::try_reserve(std::uint64_t bytes) {
    const std::lock_guard lock{mutex_};
    if (bytes > capacity_ - used_)
        return std::nullopt;
    used_ += bytes;
    return Reservation{*this, bytes};
}

std::optional<MemoryBudget::Reservation>
MemoryBudget::reserve(std::uint64_t bytes, std::chrono::milliseconds patience, Refusal& refusal) {
    if (bytes > capacity_) {
        refusal = Refusal::never_fits;
        return std::nullopt;
    }
    std::unique_lock lock{mutex_};
    const auto fits = [&] { return bytes <= capacity_ - used_; };
    if (!fits()) {
        if (waiting_ >= MAX_WAITING) {
            refusal = Refusal::busy;
            return std::nullopt;
        }
        ++waiting_;
        const bool came = released_.wait_for(lock, patience, fits);
        --waiting_;
        if (!came) {
            refusal = Refusal::busy;
            return std::nullopt;
        }
    }
    used_ += bytes;
    return Reservation{*this, bytes};
}

std::uint64_t MemoryBudget::in_use() const noexcept {
    const std::lock_guard lock{mutex_};
    return used_;
}

} // namespace quillmere::api
