// The AVX-512 kernel: compiled with -mavx512f and called only when the CPU has it.
#include "rounds_lanes.hpp"
#include "rounds_lanes_impl.hpp"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace quillmere::engine {

namespace {

struct Avx512 {
    using Vec = __m512i;
    using Mask = __mmask8;
    static constexpr std::size_t WIDTH = 8;
    static constexpr std::size_t GROUPS = 4;

    static Vec zero() noexcept { return _mm512_setzero_si512(); }
    static Vec broadcast(std::uint64_t x) noexcept {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    static Vec load(const std::uint64_t* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(std::uint64_t* p, Vec v) noexcept { _mm512_storeu_si512(p, v); }
    static Vec add(Vec a, Vec b) noexcept { return _mm512_add_epi64(a, b); }
    static Vec bit_xor(Vec a, Vec b) noexcept { return _mm512_xor_si512(a, b); }
    static Vec xor3(Vec a, Vec b, Vec c) noexcept {
        return _mm512_ternarylogic_epi64(a, b, c, 0x96); // 0x96: the truth table of a ^ b ^ c
    }
    template <int K> static Vec shl(Vec a) noexcept { return _mm512_slli_epi64(a, K); }
    template <int K> static Vec rotl(Vec a) noexcept { return _mm512_rol_epi64(a, K); }

    static Mask bit_mask(Vec words, int bit) noexcept {
        return _mm512_test_epi64_mask(words, broadcast(std::uint64_t{1} << bit));
    }
    static Vec xor_where(Vec acc, Mask mask, Vec x) noexcept {
        return _mm512_mask_xor_epi64(acc, mask, acc, x);
    }
    static Vec prepare_threshold(std::uint64_t t) noexcept { return broadcast(t); }
    static Vec count_below(Vec count, Vec u, Vec threshold) noexcept {
        return _mm512_mask_add_epi64(count, _mm512_cmplt_epu64_mask(u, threshold), count,
                                     _mm512_set1_epi64(1));
    }
};

static_assert(Avx512::WIDTH * Avx512::GROUPS == AVX512_LANES);

} // namespace

void run_lanes_avx512(const LaneJob& job) noexcept { lanes::run_lanes<Avx512>(job); }

} // namespace quillmere::engine
