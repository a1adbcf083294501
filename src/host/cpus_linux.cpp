#include "cpus.hpp"

#include <algorithm>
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

std::vector<std::uint32_t> thread_cpus() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        std::vector<std::uint32_t> numbers;
        const int got = sched_getaffinity(0, size, set);
        if (got == 0) {
            for (int cpu = 0; cpu < cpus; ++cpu)
                if (CPU_ISSET_S(cpu, size, set))
                    numbers.push_back(static_cast<std::uint32_t>(cpu));
        }
        CPU_FREE(set);
        if (got == 0)
            return numbers;
    }
    return {};
}

bool place_thread_on(std::span<const std::uint32_t> cpus) noexcept {
    if (cpus.empty())
        return false;
    const int count = static_cast<int>(*std::max_element(cpus.begin(), cpus.end())) + 1;
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr)
        return false;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    for (const std::uint32_t cpu : cpus)
        CPU_SET_S(cpu, size, set);
    const bool placed = sched_setaffinity(0, size, set) == 0;
    CPU_FREE(set);
    return placed;
}

} // namespace quillmere::host
