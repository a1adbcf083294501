#include "cpu_features.hpp"

#include <cpuid.h>

namespace quillmere::host {

namespace {

CpuFeatures ask_cpu() noexcept {
    X86CpuId id;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0)
        id.leaf1_ecx = ecx;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
        id.leaf7_ebx = ebx;
    if ((id.leaf1_ecx & bit_OSXSAVE) != 0) {
        // XGETBV with ECX = 0 reads XCR0; it faults where the system has not enabled XSAVE.
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        id.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return x86_cpu_features(id);
}

} // namespace

const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures features = ask_cpu();
    return features;
}

} // namespace quillmere::host
