#pragma once

#include <boost/system/result.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::api {

/// Memory for runs in flight (their histograms, records and answers), reserved before it is
/// touched, so that many large runs at once meet a refusal instead of the kernel's out-of-memory
/// killer. Shared by all requests; built once in main.
class MemoryBudget {
  public:
    /// A quarter of the memory this process may use (host::usable_memory), at most 4 GiB.
    [[nodiscard]] static std::uint64_t default_capacity();
    /// The capacity for `usable` bytes of memory: a quarter of them, at most 4 GiB.
    [[nodiscard]] static std::uint64_t capacity_for(std::uint64_t usable) noexcept;

    explicit MemoryBudget(std::uint64_t capacity) noexcept : capacity_{capacity} {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// Bytes held from the budget until it is dropped.
    class Reservation {
      public:
        Reservation() noexcept = default;
        Reservation(Reservation&& other) noexcept
            : budget_{other.budget_}, bytes_{std::exchange(other.bytes_, 0)} {}
        Reservation& operator=(Reservation&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = other.budget_;
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        ~Reservation() { release(); }
        [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
        /// Takes over what `other` holds from the same budget, to be released with this.
        void absorb(Reservation&& other) noexcept {
            if (budget_ == nullptr)
                budget_ = other.budget_;
            bytes_ += std::exchange(other.bytes_, 0);
        }
        /// Hands `bytes` (at most bytes()) of this over to a reservation of their own.
        [[nodiscard]] Reservation split(std::uint64_t bytes) noexcept {
            bytes = bytes < bytes_ ? bytes : bytes_;
            bytes_ -= bytes;
            return budget_ == nullptr ? Reservation{} : Reservation{*budget_, bytes};
        }

      private:
        friend class MemoryBudget;
        Reservation(MemoryBudget& budget, std::uint64_t bytes) noexcept
            : budget_{&budget}, bytes_{bytes} {}
        void release() noexcept;

        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    /// The reservation if the bytes fit now.
    [[nodiscard]] std::optional<Reservation> try_reserve(std::uint64_t bytes);

    enum class Refusal {
        never_fits, ///< more than the whole budget
        busy,       ///< other runs hold the memory, and did not give enough back in time
    };
    /// Waits up to `patience` for the bytes to fit, as one of at most MAX_WAITING requests;
    /// one more than that is refused at once.
    [[nodiscard]] boost::system::result<Reservation, Refusal>
    reserve(std::uint64_t bytes, std::chrono::milliseconds patience);

    static constexpr std::size_t MAX_WAITING = 64;

  private:
    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t used_ = 0;
    std::size_t waiting_ = 0;
};

} // namespace quillmere::api
