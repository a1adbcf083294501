#include "cpu_features.hpp"

namespace quillmere::host {

namespace {

constexpr std::uint32_t LEAF1_PCLMULQDQ = 1u << 1;
constexpr std::uint32_t LEAF1_OSXSAVE = 1u << 27;
constexpr std::uint32_t LEAF1_AVX = 1u << 28;
constexpr std::uint32_t LEAF7_AVX2 = 1u << 5;
constexpr std::uint32_t LEAF7_AVX512F = 1u << 16;
/// XCR0: the SSE and AVX halves of the YMM registers.
constexpr std::uint64_t XCR0_YMM = 0x6;
/// XCR0: the above, the opmask registers and both halves of the upper ZMM registers.
constexpr std::uint64_t XCR0_ZMM = 0xe6;

} // namespace

CpuFeatures x86_cpu_features(const X86CpuId& id) noexcept {
    const bool osxsave = (id.leaf1_ecx & LEAF1_OSXSAVE) != 0;
    const bool ymm_saved = osxsave && (id.xcr0 & XCR0_YMM) == XCR0_YMM;
    const bool zmm_saved = osxsave && (id.xcr0 & XCR0_ZMM) == XCR0_ZMM;
    CpuFeatures features;
    features.carryless_multiply = (id.leaf1_ecx & LEAF1_PCLMULQDQ) != 0;
    features.avx2 =
        ymm_saved && (id.leaf1_ecx & LEAF1_AVX) != 0 && (id.leaf7_ebx & LEAF7_AVX2) != 0;
    features.avx512f = zmm_saved && (id.leaf7_ebx & LEAF7_AVX512F) != 0;
    return features;
}

} // namespace quillmere::host
