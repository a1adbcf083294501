#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

// The engine's workers and callers wait on a condition_variable_any with a stop token. Such a
// wait registers a stop callback; when the stop request that runs it on another thread comes
// just as the wait ends for another reason, the waiter's end of the wait waits for that callback
// to finish. With a library whose semaphores lose a wake-up on a system without futexes, that
// wait never ends and the waiter keeps its mutex: every thread of the pool stops with it.
TEST(StopTokenWaits, EndWhenTheStopComesAsTheWaitIsSatisfied) {
    constexpr std::uint32_t ROUNDS = 400;
    for (std::uint32_t round = 0; round < ROUNDS; ++round) {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool ready = false;
        bool satisfied = false;
        std::jthread waiter{[&](const std::stop_token& stop) {
            std::unique_lock lock{mutex};
            satisfied = changed.wait(lock, stop, [&] { return ready; });
        }};
        {
            const std::lock_guard lock{mutex};
            ready = true;
        }
        // The stop callback wakes the waiter, which finds `ready` and ends its wait while the
        // callback may still run here.
        waiter.request_stop();
        waiter.join();
        ASSERT_TRUE(satisfied) << "round " << round;
    }
}

} // namespace
