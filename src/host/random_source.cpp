/*
 * Picks by null check alone and keeps each call paired with its own RandomApi, so the reported
 * source matches.
 */
#include "random.hpp"

namespace quillmere::host {

RandomSource choose_random_source(RandomCall preferred, RandomApi preferred_api,
                                  RandomCall fallback, RandomApi fallback_api) noexcept {
    if (preferred != nullptr)
        return {preferred_api, preferred};
    return {fallback_api, fallback};
}

} // namespace quillmere::host
