/*
 * Takes the physical memory from sysconf and lowers it to the tightest control group limit, which
 * cgroup_memory_limit works out from two /proc texts and the file reader passed to it.
 */
#include "memory.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quillmere::host {

namespace {

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream file{path};
    if (!file)
        return std::nullopt;
    // Files under /proc report size 0, so the text is streamed to its end instead of being sized
    // first.
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return std::move(text).str();
}

} // namespace

std::uint64_t usable_memory() {
    std::uint64_t physical = std::uint64_t{4} << 30; // when the system does not say: 4 GiB
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0)
        physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    const auto mountinfo = read_whole_file("/proc/self/mountinfo");
    const auto cgroups = read_whole_file("/proc/self/cgroup");
    if (!mountinfo || !cgroups)
        return physical;
    const auto limit = cgroup_memory_limit(*mountinfo, *cgroups, read_whole_file);
    // A group's limit may exceed the machine's memory: 16 GiB on an 8 GiB machine still gives 8
    // GiB.
    return limit ? std::min(physical, *limit) : physical;
}

} // namespace quillmere::host
