#include "random.hpp"

#include <bcrypt.h>
#include <windows.h>

namespace quillmere::host {

namespace {

/// ProcessPrng's signature, as bcryptprimitives.dll exports it.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

ProcessPrngFunction process_prng_function = nullptr;

bool call_process_prng(std::uint8_t* out, std::size_t size) noexcept {
    return process_prng_function(out, size) != FALSE;
}

bool call_bcrypt(std::uint8_t* out, std::size_t size) noexcept {
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

/// Looked up rather than imported: a program that imports ProcessPrng does not load at all where
/// the DLL lacks it. The DLL stays loaded for the life of the process.
RandomSource look_up() noexcept {
    if (const HMODULE dll =
            LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        // NOLINTNEXTLINE(*-reinterpret-cast): GetProcAddress returns every export untyped
        process_prng_function = reinterpret_cast<ProcessPrngFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(dll, "ProcessPrng")));
    }
    return choose_random_source(process_prng_function != nullptr ? call_process_prng : nullptr,
                                RandomApi::process_prng, call_bcrypt, RandomApi::bcrypt);
}

const RandomSource& source() noexcept {
    static const RandomSource chosen = look_up();
    return chosen;
}

} // namespace

RandomApi prepare_os_random() noexcept { return source().api; }

void fill_os_random(std::span<std::uint8_t> out) noexcept {
    static_cast<void>(source().call(out.data(), out.size()));
}

} // namespace quillmere::host
