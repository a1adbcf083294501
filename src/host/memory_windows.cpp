#include "memory.hpp"

#include <algorithm>
#include <windows.h>

namespace quillmere::host {

std::uint64_t usable_memory() {
    std::uint64_t physical = std::uint64_t{4} << 30; // when the system does not say: 4 GiB
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) != FALSE && status.ullTotalPhys > 0)
        physical = status.ullTotalPhys;
    // A process in no job object gets an error here, and no limit.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr) == FALSE)
        return physical;
    const auto limit = job_memory_limit(job.BasicLimitInformation.LimitFlags,
                                        job.ProcessMemoryLimit, job.JobMemoryLimit);
    return limit ? std::min(physical, *limit) : physical;
}

} // namespace quillmere::host
