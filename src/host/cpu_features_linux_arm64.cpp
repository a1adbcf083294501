/*
 * Reads the kernel's capability bits on the first call and returns that same result ever after.
 */
#include "cpu_features.hpp"

#include <asm/hwcap.h>
#include <sys/auxv.h>

namespace quillmere::host {

const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures features = [] {
        const unsigned long hwcap = getauxval(AT_HWCAP);
        // The AVX fields keep their default, false.
        CpuFeatures found;
        found.neon = (hwcap & HWCAP_ASIMD) != 0;
        found.carryless_multiply = (hwcap & HWCAP_PMULL) != 0;
        return found;
    }();
    return features;
}

} // namespace quillmere::host
