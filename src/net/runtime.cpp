#include "runtime.hpp"

#include "host/cpus.hpp"
#include "host/heap.hpp"

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace quillmere::net {

struct PoolState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<BlockingJob> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closing = false;
};

namespace {

void pool_thread(std::shared_ptr<PoolState> state) {
    std::unique_lock lock{state->mutex};
    for (;;) {
        ++state->idle;
        const bool woken = state->wake.wait_for(
            lock, BLOCKING_THREAD_IDLE, [&] { return state->closing || !state->queue.empty(); });
        --state->idle;
        if (!woken || state->closing)
            break;
        auto job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --state->threads;
}

} // namespace

BlockingPool::BlockingPool() : state_{std::make_shared<PoolState>()} {}

BlockingPool::~BlockingPool() {
    const std::lock_guard lock{state_->mutex};
    state_->closing = true;
    state_->queue.clear();
    state_->wake.notify_all();
}

void BlockingPool::submit(BlockingJob job) {
    std::unique_lock lock{state_->mutex};
    state_->queue.push_back(std::move(job));
    if (state_->idle >= state_->queue.size() || state_->threads >= BLOCKING_POOL_MAX_THREADS) {
        state_->wake.notify_one();
        return;
    }
    ++state_->threads;
    lock.unlock();
    try {
        std::thread{pool_thread, state_}.detach();
    } catch (const std::system_error&) {
        // No thread now: the job waits for a thread that is already there.
        const std::lock_guard relock{state_->mutex};
        --state_->threads;
    }
}

void HeapTrimmer::soon() noexcept {
    if (due_->exchange(true))
        return; // the trim that is due takes this memory too
    try {
        pool_.submit([due = due_] {
            std::this_thread::sleep_for(TRIM_DELAY);
            due->store(false);
            host::give_memory_back();
        });
    } catch (...) {
        due_->store(false); // no thread for it now; a later end tries again
    }
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
    for (auto& io : contexts_)
        io->stop();
    workers_.clear(); // joins
}

boost::asio::io_context& Runtime::next_io() noexcept {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

boost::system::result<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    try {
        std::unique_ptr<Runtime> runtime{new Runtime{}};
        // As many threads as CPUs the process may use: more only take turns on them.
        const std::uint32_t count = host::usable_cpus();
        for (std::uint32_t i = 0; i < count; ++i) {
            // One thread runs each context: Asio may skip the locking that sharing would need.
            auto& io = *runtime->contexts_.emplace_back(
                std::make_unique<boost::asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_1));
            runtime->workers_.emplace_back([&io] {
                auto guard = boost::asio::make_work_guard(io);
                io.run();
            });
        }
        return runtime;
    } catch (const std::exception& error) {
        return std::string{error.what()};
    }
}

} // namespace quillmere::net
