#pragma once

#include <memory>
#include <utility>

namespace quillmere::net {

/// A move-only `void()` callable: a job for the blocking pool, or what wakes a body that waits for
/// its record source. An empty task does nothing when run.
class Task {
  public:
    Task() noexcept = default;
    template <typename F>
    Task(F f) // NOLINT(google-explicit-constructor): implicit, like std::function
        : impl_{std::make_unique<Impl<F>>(std::move(f))} {}

    void operator()() {
        if (impl_)
            impl_->run();
    }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <typename F> struct Impl final : Base {
        explicit Impl(F f) : fn{std::move(f)} {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

} // namespace quillmere::net
