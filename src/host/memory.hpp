#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

/// The memory this process may use: the machine's physical memory, or a lower limit set on the
/// process from outside (Linux: its control groups; Windows: its job object).
[[nodiscard]] std::uint64_t usable_memory();

/// Reads a small file whole; nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

/// The lowest memory limit among the control groups of this process and their parents, from the
/// texts of /proc/self/mountinfo and /proc/self/cgroup: cgroup v2's memory.max and cgroup v1's
/// memory.limit_in_bytes, read through `read`. Nothing when no group sets a limit.
[[nodiscard]] std::optional<std::uint64_t>
cgroup_memory_limit(std::string_view mountinfo, std::string_view cgroups, const FileReader& read);

/// The limit flags of a Windows job object that bound memory (JOB_OBJECT_LIMIT_*_MEMORY).
inline constexpr std::uint32_t JOB_LIMIT_PROCESS_MEMORY = 0x100;
inline constexpr std::uint32_t JOB_LIMIT_JOB_MEMORY = 0x200;

/// The lower of a job object's process and job memory limits, each counted only where its flag
/// is set in `flags`. Nothing when neither is set (or a set one is 0).
[[nodiscard]] std::optional<std::uint64_t> job_memory_limit(std::uint32_t flags,
                                                            std::uint64_t process_limit,
                                                            std::uint64_t job_limit) noexcept;

} // namespace quillmere::host
