#include "cpus.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace quillmere::host {

namespace {

/// The niceness of a lowered thread: above the default 0, so lower in priority.
constexpr int LOWERED_NICENESS = 10;

} // namespace

std::uint32_t usable_cpus() noexcept {
    // The mask may have more bits than cpu_set_t holds; grow it until the kernel accepts it.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return count > 0 ? static_cast<std::uint32_t>(count) : 1;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

void lower_thread_priority() noexcept {
    // On Linux a thread's niceness is its own, named by its thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOWERED_NICENESS);
}

} // namespace quillmere::host
