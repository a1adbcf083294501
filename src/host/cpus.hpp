#pragma once

#include <cstdint>

namespace quillmere::host {

/// The logical processors this process may run on (its affinity), at least 1.
[[nodiscard]] std::uint32_t usable_cpus() noexcept;

/// Lowers the calling thread's priority below that of the process's other threads, so that the
/// threads serving connections (and a browser on the same machine) go first.
void lower_thread_priority() noexcept;

} // namespace quillmere::host
