#include "host/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace quillmere::host {
namespace {

std::vector<std::size_t> preferred_calls;
std::vector<std::size_t> fallback_calls;

bool fake_preferred(std::uint8_t* out, std::size_t size) noexcept {
    preferred_calls.push_back(size);
    out[0] = 1;
    return true;
}

bool fake_fallback(std::uint8_t* out, std::size_t size) noexcept {
    fallback_calls.push_back(size);
    out[0] = 2;
    return true;
}

TEST(ChooseRandomSource, TakesThePreferredCallWhereTheLookupFoundItElseTheFallback) {
    const struct {
        const char* name;
        RandomCall found;
        RandomApi api;
        std::uint8_t first_byte;
    } cases[] = {
        {"found: ProcessPrng", fake_preferred, RandomApi::process_prng, 1},
        {"not found (wine, Windows 7): BCryptGenRandom", nullptr, RandomApi::bcrypt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferred_calls.clear();
        fallback_calls.clear();
        const auto source = choose_random_source(c.found, RandomApi::process_prng, fake_fallback,
                                                 RandomApi::bcrypt);
        EXPECT_EQ(source.api, c.api);
        std::array<std::uint8_t, 32> seed{};
        EXPECT_TRUE(source.call(seed.data(), seed.size()));
        EXPECT_EQ(seed[0], c.first_byte);
        // One request for the whole seed, from the chosen call only.
        const auto& chosen = c.found != nullptr ? preferred_calls : fallback_calls;
        const auto& other = c.found != nullptr ? fallback_calls : preferred_calls;
        EXPECT_EQ(chosen, std::vector<std::size_t>{32});
        EXPECT_TRUE(other.empty());
    }
}

TEST(OsRandom, TakesTheSourceThisSystemOffers) {
    // Which source the system under the tests offers is known to their build (see its CMake file).
    const std::string_view expected = QUILLMERE_EXPECTED_RANDOM_API;
    const auto api = prepare_os_random();
    EXPECT_EQ(api, prepare_os_random()); // looked up once
    const std::string_view names[] = {"getrandom", "process_prng", "bcrypt"};
    EXPECT_EQ(names[static_cast<std::size_t>(api)], expected);
    std::array<std::uint8_t, 32> a{};
    std::array<std::uint8_t, 32> b{};
    fill_os_random(a);
    fill_os_random(b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

} // namespace
} // namespace quillmere::host
