#include "host/cpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quillmere::host {
namespace {

TEST(PlaceThreadOn, NarrowsTheCallingThreadAndWidensItAgain) {
    const std::vector<std::uint32_t> all = thread_cpus();
    if (all.empty())
        GTEST_SKIP() << "this system does not name the CPUs one by one";
    EXPECT_EQ(all.size(), usable_cpus());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // On a thread of its own, so that the test's thread keeps its CPUs whatever happens.
    std::jthread{[&all] {
        const std::vector<std::uint32_t> last{all.back()};
        EXPECT_TRUE(place_thread_on(last));
        EXPECT_TRUE(place_thread_on(all));
        EXPECT_EQ(thread_cpus(), all);
        EXPECT_FALSE(place_thread_on({}));
        EXPECT_EQ(thread_cpus(), all);
    }};
}

} // namespace
} // namespace quillmere::host
