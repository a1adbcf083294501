#include "cpus.hpp"

#include <algorithm>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace quillmere::host {

namespace {

/// The niceness of a lowered thread: above the default 0, so lower in priority.
constexpr int LOWERED_NICENESS = 10;

struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};

/// Calls `use(set, size, cpus)` with the calling thread's affinity mask of `cpus` bits; false
/// when the mask cannot be had. The mask may have more bits than cpu_set_t holds, so it grows
/// until the kernel accepts it.
template <typename Use> bool read_affinity(Use&& use) {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetDeleter> set{CPU_ALLOC(cpus)};
        if (set == nullptr)
            return false;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            use(*set, size, cpus);
            return true;
        }
    }
    return false;
}

} // namespace

std::uint32_t usable_cpus() noexcept {
    std::uint32_t count = 0;
    if (read_affinity([&](const cpu_set_t& set, std::size_t size, int) {
            count = static_cast<std::uint32_t>(CPU_COUNT_S(size, &set));
        }))
        return std::max<std::uint32_t>(count, 1);
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

void lower_thread_priority() noexcept {
    // On Linux a thread's niceness is its own, named by its thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), LOWERED_NICENESS);
}

std::vector<std::uint32_t> thread_cpus() {
    std::vector<std::uint32_t> numbers;
    read_affinity([&](const cpu_set_t& set, std::size_t size, int cpus) {
        for (int cpu = 0; cpu < cpus; ++cpu)
            if (CPU_ISSET_S(cpu, size, &set))
                numbers.push_back(static_cast<std::uint32_t>(cpu));
    });
    return numbers;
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
