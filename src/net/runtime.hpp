#pragma once

#include "task.hpp"

#include <boost/system/result.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace quillmere::net {

/// A job for the blocking pool.
using BlockingJob = Task;

inline constexpr std::size_t BLOCKING_POOL_MAX_THREADS = 512;
inline constexpr auto BLOCKING_THREAD_IDLE = std::chrono::seconds{10};

struct PoolState;

/// Threads for blocking work, started on demand up to a bound; a thread idle for 10 s ends.
class BlockingPool {
  public:
    BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    /// Lets running jobs finish on their own threads; queued jobs that never started are dropped.
    ~BlockingPool();

    void submit(BlockingJob job);

  private:
    std::shared_ptr<PoolState> state_;
};

/// Gives the allocator's free memory back to the operating system a moment after buffers were
/// freed in bulk (connections or their streams ended), which otherwise stays in its heaps: one
/// trim, TRIM_DELAY after the first such end, for all that end meanwhile, as a job on the
/// blocking pool.
class HeapTrimmer {
  public:
    static constexpr auto TRIM_DELAY = std::chrono::seconds{1};

    explicit HeapTrimmer(BlockingPool& pool)
        : pool_{pool}, due_{std::make_shared<std::atomic<bool>>(false)} {}
    /// Something that held memory has ended. Any thread.
    void soon() noexcept;

  private:
    BlockingPool& pool_;
    std::shared_ptr<std::atomic<bool>> due_; ///< shared with the job, which may outlive this
};

/// The multi-threaded runtime: one I/O context per CPU the process may use, each run by a worker
/// thread of its own, and the blocking pool. A connection lives on one context, so its handlers
/// never run at once and need no strand; connections are dealt out to the contexts in turn.
class Runtime {
  public:
    /// Starts the worker threads. The error describes why the runtime could not be built.
    [[nodiscard]] static boost::system::result<std::unique_ptr<Runtime>, std::string> build();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    /// The context for the next connection.
    [[nodiscard]] boost::asio::io_context& next_io() noexcept;
    [[nodiscard]] BlockingPool& blocking_pool() noexcept { return pool_; }
    [[nodiscard]] HeapTrimmer& heap_trimmer() noexcept { return trimmer_; }

  private:
    Runtime();

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::atomic<std::size_t> next_{0};
    BlockingPool pool_;
    HeapTrimmer trimmer_{pool_};
    std::vector<std::jthread> workers_;
};

} // namespace quillmere::net
