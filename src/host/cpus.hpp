#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::host {

/// The logical processors this process may run on (its affinity), at least 1.
[[nodiscard]] std::uint32_t usable_cpus() noexcept;

/// Lowers the calling thread's priority below that of the process's other threads, so that the
/// threads serving connections (and a browser on the same machine) go first.
void lower_thread_priority() noexcept;

/// The numbers of the CPUs the calling thread may run on, in order (on Windows the process's);
/// empty when the system cannot say or name them one by one (a Windows machine of several
/// processor groups).
[[nodiscard]] std::vector<std::uint32_t> thread_cpus();

/// Lets the calling thread run only on the CPUs `cpus` (numbers from thread_cpus). False, with
/// nothing changed, when the system refuses.
bool place_thread_on(std::span<const std::uint32_t> cpus) noexcept;

} // namespace quillmere::host
