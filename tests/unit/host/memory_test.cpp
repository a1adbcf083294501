#include "host/memory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quillmere::host {
namespace {

TEST(CgroupMemoryLimit, TakesTheLowestLimitOfTheGroupAndItsParents) {
    const std::string v2_mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    const std::string v1_mount =
        "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "36 31 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
    const std::string in_container =
        "40 22 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
    const std::uint64_t gib = std::uint64_t{1} << 30;
    const struct {
        std::string name, mountinfo, cgroups;
        std::map<std::string, std::string> files;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"v2, the parent's limit",
         v2_mount,
         "0::/user.slice/app.scope\n",
         {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "2147483648\n"}},
         2 * gib},
        {"v2, no limit anywhere",
         v2_mount,
         "0::/user.slice\n",
         {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         std::nullopt},
        {"v1, and no limit written as 2^63 less a page",
         v1_mount,
         "5:cpu:/\n4:memory:/runs\n",
         {{"/sys/fs/cgroup/memory/runs/memory.limit_in_bytes", "536870912\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         gib / 2},
        {"v1 under combined controllers, and v2 beside it: the lower",
         v2_mount + v1_mount,
         "4:cpu,memory:/a\n0::/b\n",
         {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "3221225472"},
          {"/sys/fs/cgroup/b/memory.max", "1073741824"}},
         gib},
        {"a mount that shows the group as its root",
         in_container,
         "0::/docker/abc\n",
         {{"/sys/fs/cgroup/memory.max", "268435456\n"}},
         gib / 4},
        {"a group outside what the mount shows, and unreadable text",
         in_container + v1_mount,
         "0::/elsewhere\n4:memory:/x\n",
         {{"/sys/fs/cgroup/memory.max", "1"},
          {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "lots"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileReader read = [&c](const std::string& path) -> std::optional<std::string> {
            const auto found = c.files.find(path);
            if (found == c.files.end())
                return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(cgroup_memory_limit(c.mountinfo, c.cgroups, read), c.limit);
    }
}

TEST(JobMemoryLimit, CountsOnlyTheLimitsThatTheJobSets) {
    const std::uint64_t mib = std::uint64_t{1} << 20;
    const struct {
        const char* name;
        std::uint32_t flags;
        std::uint64_t process_limit, job_limit;
        std::optional<std::uint64_t> limit;
    } cases[] = {
        {"no job limit, values left over", 0, 100 * mib, 200 * mib, std::nullopt},
        {"the process limit", JOB_LIMIT_PROCESS_MEMORY, 100 * mib, 50 * mib, 100 * mib},
        {"the job limit", JOB_LIMIT_JOB_MEMORY, 100 * mib, 200 * mib, 200 * mib},
        {"both: the lower", JOB_LIMIT_PROCESS_MEMORY | JOB_LIMIT_JOB_MEMORY, 300 * mib, 200 * mib,
         200 * mib},
        {"a limit flagged but 0", JOB_LIMIT_PROCESS_MEMORY | JOB_LIMIT_JOB_MEMORY, 0, 64 * mib,
         64 * mib},
        {"other flags only", 0x2000 | 0x8, 100 * mib, 100 * mib, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(job_memory_limit(c.flags, c.process_limit, c.job_limit), c.limit);
    }
}

TEST(UsableMemory, IsWhatTheSystemReports) {
    // At least the 4 GiB guess or a real figure: never 0, whatever the machine.
    EXPECT_GT(usable_memory(), std::uint64_t{16} << 20);
}

} // namespace
} // namespace quillmere::host
