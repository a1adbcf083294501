/*
 * Counts, lists and sets the processors of the process or calling thread through affinity masks,
 * in which bit n stands for processor n of one group. The numbers thread_cpus returns are bit
 * positions that place_thread_on turns back into a mask.
 */
#include "cpus.hpp"

#include <bit>
#include <thread>
#include <windows.h>

namespace quillmere::host {

std::uint32_t usable_cpus() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != FALSE && process != 0) {
        // A mask covers one processor group. Left unrestricted, the threads of a process on a
        // machine of several groups are spread over all of them (Windows 11).
        if (process == system && GetActiveProcessorGroupCount() > 1) {
            const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
            if (all > 0)
                return static_cast<std::uint32_t>(all);
        }
        // A process held to mask 0b1011 counts 3 processors.
        return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

void lower_thread_priority() noexcept {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::vector<std::uint32_t> thread_cpus() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // An empty list covers both a failed query and several groups, where a bit position alone does
    // not name a processor.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == FALSE || process == 0 ||
        GetActiveProcessorGroupCount() > 1)
        return {};
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t cpu = 0; cpu < 8 * sizeof(DWORD_PTR); ++cpu)
        if ((process >> cpu) & 1)
            numbers.push_back(cpu);
    return numbers;
}

bool place_thread_on(std::span<const std::uint32_t> cpus) noexcept {
    DWORD_PTR mask = 0;
    // On a 64-bit build {1, 3, 70} gives 0b1010: 70 is dropped, since shifting by the width or
    // more is undefined.
    for (const std::uint32_t cpu : cpus)
        if (cpu < 8 * sizeof(DWORD_PTR))
            mask |= DWORD_PTR{1} << cpu;
    return mask != 0 && SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
}

} // namespace quillmere::host
