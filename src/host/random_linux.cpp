/*
 * Needs no lookup: getrandom with flags 0 waits only until the kernel's generator is seeded.
 */
#include "random.hpp"

#include <sys/random.h>

namespace quillmere::host {

RandomApi prepare_os_random() noexcept { return RandomApi::getrandom; }

void fill_os_random(std::span<std::uint8_t> out) noexcept {
    static_cast<void>(::getrandom(out.data(), out.size(), 0));
}

} // namespace quillmere::host
