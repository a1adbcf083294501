// The AVX2 kernel: compiled with -mavx2 and called only when the CPU has it.
#include "rounds_lanes.hpp"
#include "rounds_lanes_impl.hpp"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace quillmere::engine {

namespace {

struct Avx2 {
    using Vec = __m256i;
    using Mask = __m256i; // all ones or all zeros per lane
    static constexpr std::size_t WIDTH = 4;
    static constexpr std::size_t GROUPS = 3;

    static Vec zero() noexcept { return _mm256_setzero_si256(); }
    static Vec broadcast(std::uint64_t x) noexcept {
        return _mm256_set1_epi64x(static_cast<long long>(x));
    }
    static Vec load(const std::uint64_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::uint64_t* p, Vec v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static Vec add(Vec a, Vec b) noexcept { return _mm256_add_epi64(a, b); }
    static Vec bit_xor(Vec a, Vec b) noexcept { return _mm256_xor_si256(a, b); }
    static Vec xor3(Vec a, Vec b, Vec c) noexcept { return bit_xor(bit_xor(a, b), c); }
    template <int K> static Vec shl(Vec a) noexcept { return _mm256_slli_epi64(a, K); }
    template <int K> static Vec rotl(Vec a) noexcept {
        return _mm256_or_si256(_mm256_slli_epi64(a, K), _mm256_srli_epi64(a, 64 - K));
    }

    static Mask bit_mask(Vec words, int bit) noexcept {
        // Move the bit to the sign and spread the sign over the lane.
        const Vec at_sign = _mm256_sll_epi64(words, _mm_cvtsi32_si128(63 - bit));
        return _mm256_cmpgt_epi64(zero(), at_sign);
    }
    static Vec xor_where(Vec acc, Mask mask, Vec x) noexcept {
        return _mm256_xor_si256(acc, _mm256_and_si256(mask, x));
    }
    // AVX2 compares only signed: flipping the sign bit of both sides turns unsigned order into
    // signed order.
    static constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
    static Vec prepare_threshold(std::uint64_t t) noexcept { return broadcast(t ^ SIGN); }
    static Vec count_below(Vec count, Vec u, Vec signed_threshold) noexcept {
        const Vec signed_u = _mm256_xor_si256(u, broadcast(SIGN));
        return _mm256_sub_epi64(count, _mm256_cmpgt_epi64(signed_threshold, signed_u));
    }
};

static_assert(Avx2::WIDTH * Avx2::GROUPS == AVX2_LANES);

} // namespace

void run_lanes_avx2(const LaneJob& job) noexcept { lanes::run_lanes<Avx2>(job); }

} // namespace quillmere::engine
