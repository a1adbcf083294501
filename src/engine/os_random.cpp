#include "os_random.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/random.h>
#endif

namespace quillmere::engine {

#if defined(_WIN32)
extern "C" BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size);

void fill_os_random(std::span<std::uint8_t> out) noexcept {
    static_cast<void>(ProcessPrng(out.data(), out.size()));
}
#else
void fill_os_random(std::span<std::uint8_t> out) noexcept {
    static_cast<void>(::getrandom(out.data(), out.size(), 0));
}
#endif

} // namespace quillmere::engine
