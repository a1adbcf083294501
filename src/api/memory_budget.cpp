#include "memory_budget.hpp"

#include "host/memory.hpp"

#include <algorithm>

namespace quillmere::api {

std::uint64_t MemoryBudget::default_capacity() {
    constexpr std::uint64_t CEILING = std::uint64_t{4} << 30;
    return std::min(CEILING, host::usable_memory() / 4);
}

void MemoryBudget::Reservation::release() noexcept {
    if (budget_ == nullptr || bytes_ == 0)
        return;
    // Woken under the lock: once another thread sees the memory back, this one is done with the
    // budget, which may then go.
    const std::lock_guard lock{budget_->mutex_};
    budget_->used_ -= bytes_;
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

boost::system::result<MemoryBudget::Reservation, MemoryBudget::Refusal>
MemoryBudget::reserve(std::uint64_t bytes, std::chrono::milliseconds patience) {
    if (bytes > capacity_)
        return Refusal::never_fits;
    std::unique_lock lock{mutex_};
    const auto fits = [&] { return bytes <= capacity_ - used_; };
    if (!fits()) {
        if (waiting_ >= MAX_WAITING)
            return Refusal::busy;
        ++waiting_;
        const bool came = released_.wait_for(lock, patience, fits);
        --waiting_;
        if (!came)
            return Refusal::busy;
    }
    used_ += bytes;
    return Reservation{*this, bytes};
}

} // namespace quillmere::api
