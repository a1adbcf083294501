#pragma once

#include "task.hpp"

#include <boost/system/result.hpp>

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

/// The multi-threaded runtime: an I/O context run by one worker thread per logical processor,
/// and the blocking pool.
class Runtime {
  public:
    /// Starts the worker threads. The error describes why the runtime could not be built.
    [[nodiscard]] static boost::system::result<std::unique_ptr<Runtime>, std::string> build();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    [[nodiscard]] boost::asio::io_context& io() noexcept { return *io_; }
    [[nodiscard]] BlockingPool& blocking_pool() noexcept { return pool_; }

  private:
    Runtime();

    std::unique_ptr<boost::asio::io_context> io_;
    BlockingPool pool_;
    std::vector<std::jthread> workers_;
};

} // namespace quillmere::net
