#include "host/cpu_features.hpp"

#include <gtest/gtest.h>

namespace quillmere::host {
namespace {

TEST(X86CpuFeatures, CountsAvxOnlyWhereTheSystemSavesItsRegisters) {
    constexpr std::uint32_t pclmul = 1u << 1;
    constexpr std::uint32_t osxsave = 1u << 27;
    constexpr std::uint32_t avx = 1u << 28;
    constexpr std::uint32_t avx2 = 1u << 5;
    constexpr std::uint32_t avx512f = 1u << 16;
    const struct {
        const char* name;
        X86CpuId id;
        CpuFeatures features;
    } cases[] = {
        {"nothing", {}, {}},
        {"everything, all registers saved",
         {pclmul | osxsave | avx, avx2 | avx512f, 0xe7},
         {.carryless_multiply = true, .avx2 = true, .avx512f = true}},
        {"AVX2 and AVX-512 on the CPU, the system saves only SSE",
         {pclmul | osxsave | avx, avx2 | avx512f, 0x3},
         {.carryless_multiply = true}},
        {"the system saves YMM but not ZMM: AVX2 only",
         {pclmul | osxsave | avx, avx2 | avx512f, 0x7},
         {.carryless_multiply = true, .avx2 = true}},
        {"the ZMM halves saved without the opmask registers",
         {osxsave | avx, avx2 | avx512f, 0xc7},
         {.avx2 = true}},
        {"XSAVE not enabled: XCR0 is not to be trusted",
         {pclmul | avx, avx2 | avx512f, 0xe7},
         {.carryless_multiply = true}},
        {"AVX2 without AVX", {osxsave, avx2, 0x7}, {}},
        {"AVX-512 without AVX2", {osxsave | avx, avx512f, 0xe7}, {.avx512f = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = x86_cpu_features(c.id);
        EXPECT_EQ(got.carryless_multiply, c.features.carryless_multiply);
        EXPECT_EQ(got.avx2, c.features.avx2);
        EXPECT_EQ(got.avx512f, c.features.avx512f);
        EXPECT_EQ(got.neon, false);
    }
}

#if defined(__x86_64__)
TEST(CpuFeatures, AgreeWithTheCompilersOwnProbe) {
    // GCC's run-time probe reads CPUID and XCR0 too: an independent reading of the same facts.
    const auto& features = cpu_features();
    EXPECT_EQ(features.carryless_multiply, __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(features.avx512f, __builtin_cpu_supports("avx512f") != 0);
}
#endif

} // namespace
} // namespace quillmere::host
