#pragma once

#include <cstdint>

namespace quillmere::host {

/// The instruction sets that this CPU has and the operating system lets the program use.
struct CpuFeatures {
    bool carryless_multiply = false; ///< x86: PCLMULQDQ; arm64: PMULL
    bool avx2 = false;
    bool avx512f = false;
    bool neon = false;

    friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

/// This CPU's features, asked once.
[[nodiscard]] const CpuFeatures& cpu_features() noexcept;

/// What an x86 CPU says of itself: CPUID leaf 1's ECX, leaf 7 (subleaf 0)'s EBX, and XCR0 as
/// XGETBV reads it (only asked where leaf 1 says the system has enabled XSAVE; 0 otherwise).
struct X86CpuId {
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint64_t xcr0 = 0;
};

/// The features an x86 CPU offers: an AVX instruction set counts only where the system saves the
/// registers it uses on a thread switch (XCR0), whatever CPUID says of the CPU.
[[nodiscard]] CpuFeatures x86_cpu_features(const X86CpuId& id) noexcept;

} // namespace quillmere::host
