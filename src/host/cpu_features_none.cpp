#include "cpu_features.hpp"

namespace quillmere::host {

// A CPU for which the engine has no kernel of its own: none of the features it asks about.
const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures none;
    return none;
}

} // namespace quillmere::host
