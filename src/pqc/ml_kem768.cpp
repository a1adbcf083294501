/*
 * Generates key pairs, encapsulates and decapsulates shared secrets with vectors of polynomials
 * mod 3329. An inner encryption layer (pke_generate, pke_encrypt, pke_decrypt) does the lattice
 * arithmetic, and the public functions wrap it with hashing. Products are taken on transformed
 * polynomials: ntt comes before multiply_add and inverse_ntt after it. Decapsulation encrypts the
 * recovered message again and compares, so pke_encrypt must stay deterministic in its inputs. The
 * modular helpers expect coefficients already in [0, q), apart from the reducing functions.
 */
#include "ml_kem768.hpp"

#include "keccak.hpp"
#include "ossl/secret.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace quillmere::pqc::ml_kem768 {

namespace {

constexpr std::size_t N = 256;
constexpr std::size_t K = 3;
constexpr std::uint32_t Q = 3329;
constexpr std::size_t DU = 10;
constexpr std::size_t DV = 4;
constexpr std::size_t POLY_BYTES = 384; // ByteEncode12 of one polynomial
constexpr std::size_t VECTOR_BYTES = K * POLY_BYTES;
constexpr std::size_t C1_BYTES = K * 32 * DU;
constexpr std::size_t C2_BYTES = 32 * DV;
static_assert(ENCAPSULATION_KEY_SIZE == VECTOR_BYTES + 32);
static_assert(DECAPSULATION_KEY_SIZE == 2 * VECTOR_BYTES + 96);
static_assert(CIPHERTEXT_SIZE == C1_BYTES + C2_BYTES);

using Poly = std::array<std::uint16_t, N>; // coefficients in [0, q)
using PolyVec = std::array<Poly, K>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

using ossl::Wiped;

/// Keeps the optimiser from turning a mask computed from a secret back into a branch.
inline std::uint32_t value_barrier(std::uint32_t x) noexcept {
    // Emits no instruction, but the read-write operand makes the compiler assume x has changed, so
    // it cannot reason about the mask's two possible values.
    __asm__("" : "+r"(x));
    return x;
}

/// a - q when a >= q, for a < 2q, without a branch.
constexpr std::uint32_t reduce_once(std::uint32_t a) noexcept {
    // For a = 5 the subtraction wraps and sets bit 31, so q is added back and 5 returns; for a =
    // 3330 it gives 1 and the mask is zero.
    const std::uint32_t d = a - Q;
    const std::uint32_t borrow_mask = 0U - (d >> 31); // all ones when a < q
    return d + (Q & borrow_mask);
}

/// x mod q for x < 2^26 (Barrett: the estimate of x / q is exact or one too small).
constexpr std::uint32_t reduce(std::uint32_t x) noexcept {
    constexpr std::uint64_t BARRETT_FACTOR = (std::uint64_t{1} << 36) / Q;
    // For x = 3329 the product falls just short of 2^36, so the quotient is 0, the remainder is
    // 3329 and reduce_once brings it to 0.
    const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * BARRETT_FACTOR) >> 36);
    return reduce_once(x - quotient * Q);
}

constexpr std::uint16_t mul(std::uint32_t a, std::uint32_t b) noexcept {
    return static_cast<std::uint16_t>(reduce(a * b));
}
constexpr std::uint16_t add(std::uint32_t a, std::uint32_t b) noexcept {
    return static_cast<std::uint16_t>(reduce_once(a + b));
}
constexpr std::uint16_t sub(std::uint32_t a, std::uint32_t b) noexcept {
    // Adding q first keeps the value between 1 and 2q - 1 for operands below q, so 0 - 2 becomes
    // 3327.
    return static_cast<std::uint16_t>(reduce_once(a + Q - b));
}

constexpr std::uint32_t pow_mod(std::uint32_t base, unsigned exponent) noexcept {
    std::uint32_t result = 1;
    for (unsigned i = 0; i < exponent; ++i)
        result = result * base % Q;
    return result;
}

constexpr unsigned bit_reverse7(unsigned i) noexcept {
    unsigned r = 0;
    for (std::size_t bit = 0; bit < 7; ++bit)
        r |= ((i >> bit) & 1U) << (6 - bit);
    return r;
}

/// zeta^BitRev7(i) for the NTT layers, zeta = 17 (FIPS 203 section 4.3).
constexpr std::array<std::uint16_t, 128> ZETAS = [] {
    std::array<std::uint16_t, 128> z{};
    for (unsigned i = 0; i < 128; ++i)
        z[i] = static_cast<std::uint16_t>(pow_mod(17, bit_reverse7(i)));
    return z;
}();

/// zeta^(2 BitRev7(i) + 1) for the base-case products.
constexpr std::array<std::uint16_t, 128> GAMMAS = [] {
    std::array<std::uint16_t, 128> g{};
    for (unsigned i = 0; i < 128; ++i)
        g[i] = static_cast<std::uint16_t>(pow_mod(17, 2 * bit_reverse7(i) + 1));
    return g;
}();

constexpr std::uint32_t INVERSE_128 = 3303; // 128^-1 mod q
static_assert(128 * INVERSE_128 % Q == 1);

// Transforms in place with seven layers of butterflies, len 128 down to 2, using ZETAS[1] to
// ZETAS[127] once each in order. Stopping at len 2 leaves 128 pairs of coefficients, which is why
// multiply_add works on pairs.
void ntt(Poly& f) noexcept {
    std::size_t i = 1;
    for (std::size_t len = 128; len >= 2; len /= 2) {
        for (std::size_t start = 0; start < N; start += 2 * len) {
            const std::uint32_t zeta = ZETAS[i++];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = mul(zeta, f[j + len]);
                f[j + len] = sub(f[j], t);
                f[j] = add(f[j], t);
            }
        }
    }
}

// Undoes ntt by walking the layers and ZETAS backwards. The entry met here for a block is the
// negated inverse of the one ntt used, because their exponents add up to 128 and 17^128 = -1 mod
// q; hence the subtraction is upper minus lower.
void inverse_ntt(Poly& f) noexcept {
    std::size_t i = 127;
    for (std::size_t len = 2; len <= 128; len *= 2) {
        for (std::size_t start = 0; start < N; start += 2 * len) {
            const std::uint32_t zeta = ZETAS[i--];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::uint16_t t = f[j];
                f[j] = add(t, f[j + len]);
                f[j + len] = mul(zeta, sub(f[j + len], t));
            }
        }
    }
    // Each of the seven layers doubles the values, so the result is 128 times too large until this
    // scaling.
    for (auto& c : f)
        c = mul(c, INVERSE_128);
}

/// acc += f * g in the NTT domain (MultiplyNTTs, FIPS 203 Algorithm 11). Each sum below stays
/// under 2^26, so one reduction per output coefficient is enough.
void multiply_add(Poly& acc, const Poly& f, const Poly& g) noexcept {
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1];
        const std::uint32_t b0 = g[2 * i], b1 = g[2 * i + 1];
        // Each pair is a polynomial of degree one, multiplied modulo X^2 - GAMMAS[i]. a1 * b1 is
        // reduced first because a product of three values near q would overflow 32 bits.
        const std::uint32_t c0 = acc[2 * i] + a0 * b0 + mul(a1, b1) * std::uint32_t{GAMMAS[i]};
        const std::uint32_t c1 = acc[2 * i + 1] + a0 * b1 + a1 * b0;
        acc[2 * i] = static_cast<std::uint16_t>(reduce(c0));
        acc[2 * i + 1] = static_cast<std::uint16_t>(reduce(c1));
    }
}

void add_to(Poly& acc, const Poly& f) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        acc[i] = add(acc[i], f[i]);
}

/// Compress_d(x) = round(2^d x / q) mod 2^d. The division by q is a multiplication by
/// ceil(2^40 / q) and a shift, exact for numerators below 2^23, so no divide instruction sees x.
template <std::size_t D> constexpr std::uint32_t compress(std::uint32_t x) noexcept {
    constexpr std::uint64_t FACTOR = ((std::uint64_t{1} << 40) + Q - 1) / Q;
    // Adding q / 2 rounds to nearest. For D = 1 the values 833 to 2496 give 1 and the rest give 0:
    // 2497 rounds up to 2, which the mask wraps to 0.
    const std::uint64_t numerator = (std::uint64_t{x} << D) + Q / 2;
    return static_cast<std::uint32_t>((numerator * FACTOR) >> 40) & ((1U << D) - 1);
}

/// Decompress_d(y) = round(q y / 2^d).
template <std::size_t D> constexpr std::uint16_t decompress(std::uint32_t y) noexcept {
    return static_cast<std::uint16_t>((y * Q + (1U << (D - 1))) >> D);
}

/// ByteEncode_d of 256 values below 2^d, least significant bit first.
template <std::size_t D>
void byte_encode(const std::array<std::uint16_t, N>& values, std::span<std::uint8_t, 32 * D> out) {
    // At most 7 bits wait here between values, so 32 bits are enough, and 256 * D bits fill whole
    // bytes, so nothing is left to flush. A value of 2^D or more would spill into its neighbour's
    // bits.
    std::uint32_t buffer = 0;
    std::size_t bits = 0;
    std::size_t o = 0;
    for (const std::uint32_t v : values) {
        buffer |= v << bits;
        bits += D;
        while (bits >= 8) {
            out[o++] = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
}

/// ByteDecode_d without the reduction mod q: 256 values below 2^d.
template <std::size_t D>
void byte_decode(std::span<const std::uint8_t, 32 * D> in, std::array<std::uint16_t, N>& values) {
    std::uint32_t buffer = 0;
    std::size_t bits = 0;
    std::size_t o = 0;
    for (auto& v : values) {
        while (bits < D) {
            buffer |= std::uint32_t{in[o++]} << bits;
            bits += 8;
        }
        v = static_cast<std::uint16_t>(buffer & ((1U << D) - 1));
        buffer >>= D;
        bits -= D;
    }
}

/// ByteDecode_12 with its reduction mod q (constant-time: decapsulation keys are secret).
void decode_vector(std::span<const std::uint8_t, VECTOR_BYTES> in, PolyVec& v) noexcept {
    for (std::size_t i = 0; i < K; ++i) {
        byte_decode<12>(in.subspan(i * POLY_BYTES).first<POLY_BYTES>(), v[i]);
        // A 12-bit value is at most 4095, below 2q, so one conditional subtraction is enough: 4095
        // becomes 766.
        for (auto& c : v[i])
            c = static_cast<std::uint16_t>(reduce_once(c));
    }
}

void encode_vector(const PolyVec& v, std::span<std::uint8_t, VECTOR_BYTES> out) noexcept {
    for (std::size_t i = 0; i < K; ++i)
        byte_encode<12>(v[i], out.subspan(i * POLY_BYTES).first<POLY_BYTES>());
}

/// SampleNTT(rho || col || row), which FIPS 203 calls A-hat[row, col]. Rejection sampling reads
/// as many SHAKE128 blocks as it needs; rho is public, so the loop may depend on it.
void sample_ntt(std::span<const std::uint8_t, 32> rho, std::uint8_t row, std::uint8_t col,
                Poly& a) noexcept {
    Shake128 xof;
    xof.absorb(rho);
    // The column goes in before the row, the reverse of the parameter order; swapping them would
    // produce the transposed matrix.
    const std::array<std::uint8_t, 2> indices = {col, row};
    xof.absorb(indices);
    std::array<std::uint8_t, 168> block{};
    std::size_t j = 0;
    while (j < N) {
        xof.squeeze(block);
        // Three bytes yield two 12-bit candidates, and 168 is a multiple of 3, so no group
        // straddles two blocks. The first candidate may fill the last slot, so j is checked again
        // before the second is stored.
        for (std::size_t pos = 0; pos < block.size() && j < N; pos += 3) {
            const std::uint32_t d1 = block[pos] | ((block[pos + 1] & 0x0FU) << 8);
            const std::uint32_t d2 = (block[pos + 1] >> 4) | (std::uint32_t{block[pos + 2]} << 4);
            if (d1 < Q)
                a[j++] = static_cast<std::uint16_t>(d1);
            if (d2 < Q && j < N)
                a[j++] = static_cast<std::uint16_t>(d2);
        }
    }
}

/// SamplePolyCBD_2(PRF_2(seed, nonce)): each coefficient is (b0 + b1) - (b2 + b3) of 4 bits.
void sample_noise(std::span<const std::uint8_t, 32> seed, std::uint8_t nonce, Poly& f) noexcept {
    Wiped<std::array<std::uint8_t, 128>> bytes;
    const std::array<std::uint8_t, 1> nonce_byte = {nonce};
    shake256({seed, nonce_byte}, bytes.value);
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint32_t byte = bytes.value[i];
        // The low nibble gives the even coefficient. Nibble 0b1100 has a = 0 and b = 2, so sub
        // stores -2 as 3327.
        for (std::size_t half = 0; half < 2; ++half) {
            const std::uint32_t nibble = byte >> (4 * half);
            const std::uint32_t a = (nibble & 1U) + ((nibble >> 1) & 1U);
            const std::uint32_t b = ((nibble >> 2) & 1U) + ((nibble >> 3) & 1U);
            f[2 * i + half] = sub(a, b);
        }
    }
}

/// Samples a vector of noise polynomials with nonces nonce, nonce + 1, ... and advances nonce.
/// With `transform`, each polynomial is then taken to the NTT domain.
void sample_noise_vector(std::span<const std::uint8_t, 32> seed, std::uint8_t& nonce, PolyVec& v,
                         bool transform) noexcept {
    for (auto& p : v) {
        // nonce is the caller's variable, so successive calls with one seed draw distinct noise:
        // key generation spends 0 to 2 on s and 3 to 5 on e.
        sample_noise(seed, nonce++, p);
        if (transform)
            ntt(p);
    }
}

std::span<const std::uint8_t, 32> first_half(const Bytes64& b) noexcept {
    return std::span<const std::uint8_t, 64>{b}.first<32>();
}
std::span<const std::uint8_t, 32> second_half(const Bytes64& b) noexcept {
    return std::span<const std::uint8_t, 64>{b}.last<32>();
}

// Chooses whether the byte K follows d in the hash that expands the seed, so the same d gives
// different key pairs under the two settings.
enum class SeedHash { final_standard, draft };

/// K-PKE.KeyGen (Algorithm 13): writes ek and the first VECTOR_BYTES of dk.
void pke_generate(Seed d, SeedHash seed_hash, std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
                  std::span<std::uint8_t, VECTOR_BYTES> dk_pke) noexcept {
    Wiped<Bytes64> rho_sigma;
    const std::array<std::uint8_t, 1> k_byte = {K};
    if (seed_hash == SeedHash::final_standard)
        sha3_512({d, k_byte}, rho_sigma.value);
    else
        sha3_512({d}, rho_sigma.value);
    const auto rho = first_half(rho_sigma.value);
    const auto sigma = second_half(rho_sigma.value);

    Wiped<PolyVec> s;
    Wiped<PolyVec> e;
    std::uint8_t nonce = 0;
    sample_noise_vector(sigma, nonce, s.value, true);
    sample_noise_vector(sigma, nonce, e.value, true);

    PolyVec t{};
    Poly a{};
    for (std::size_t i = 0; i < K; ++i) {
        // Starting from the transformed e lets multiply_add accumulate A * s + e with no separate
        // addition.
        t[i] = e.value[i];
        for (std::size_t j = 0; j < K; ++j) {
            sample_ntt(rho, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j), a);
            multiply_add(t[i], a, s.value[j]);
        }
    }
    encode_vector(t, ek.first<VECTOR_BYTES>());
    std::copy(rho.begin(), rho.end(), ek.begin() + VECTOR_BYTES);
    // s is stored in transformed form, so pke_decrypt can multiply by it without calling ntt on
    // it.
    encode_vector(s.value, dk_pke);
}

/// K-PKE.Encrypt (Algorithm 14) with an encapsulation key whose coefficients are below q.
void pke_encrypt(EncapsulationKey ek, std::span<const std::uint8_t, 32> message,
                 std::span<const std::uint8_t, 32> randomness,
                 std::span<std::uint8_t, CIPHERTEXT_SIZE> ciphertext) noexcept {
    PolyVec t{};
    decode_vector(ek.first<VECTOR_BYTES>(), t);
    const auto rho = ek.last<32>();

    Wiped<PolyVec> y;
    Wiped<PolyVec> e1;
    Wiped<Poly> e2;
    std::uint8_t nonce = 0;
    sample_noise_vector(randomness, nonce, y.value, true);
    // e1 and e2 stay untransformed because they are added after inverse_ntt.
    sample_noise_vector(randomness, nonce, e1.value, false);
    sample_noise(randomness, nonce, e2.value);

    Wiped<PolyVec> u;
    Poly a{};
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t j = 0; j < K; ++j) { // (A-transpose)[i, j] = A[j, i]
            sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a);
            multiply_add(u.value[i], a, y.value[j]);
        }
        inverse_ntt(u.value[i]);
        add_to(u.value[i], e1.value[i]);
    }

    Wiped<Poly> v;
    for (std::size_t j = 0; j < K; ++j)
        multiply_add(v.value, t[j], y.value[j]);
    inverse_ntt(v.value);
    add_to(v.value, e2.value);
    for (std::size_t i = 0; i < N; ++i) { // + Decompress_1(ByteDecode_1(m))
        // Turns each message bit into 0 or 1665, about q / 2, through a mask, so no branch depends
        // on the secret message.
        const std::uint32_t bit = (message[i / 8] >> (i % 8)) & 1U;
        v.value[i] = add(v.value[i], (0U - bit) & decompress<1>(1));
    }

    Wiped<Poly> compressed;
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t c = 0; c < N; ++c)
            compressed.value[c] = static_cast<std::uint16_t>(compress<DU>(u.value[i][c]));
        byte_encode<DU>(compressed.value, ciphertext.subspan(i * 32 * DU).first<32 * DU>());
    }
    for (std::size_t c = 0; c < N; ++c)
        compressed.value[c] = static_cast<std::uint16_t>(compress<DV>(v.value[c]));
    byte_encode<DV>(compressed.value, ciphertext.last<C2_BYTES>());
}

/// K-PKE.Decrypt (Algorithm 15).
void pke_decrypt(std::span<const std::uint8_t, VECTOR_BYTES> dk_pke, Ciphertext ciphertext,
                 std::span<std::uint8_t, 32> message) noexcept {
    Wiped<PolyVec> s;
    decode_vector(dk_pke, s.value);

    Wiped<Poly> w;
    Poly u{};
    for (std::size_t i = 0; i < K; ++i) {
        byte_decode<DU>(ciphertext.subspan(i * 32 * DU).first<32 * DU>(), u);
        for (auto& c : u)
            c = decompress<DU>(c);
        ntt(u);
        multiply_add(w.value, s.value[i], u);
    }
    inverse_ntt(w.value);

    Poly v{};
    byte_decode<DV>(ciphertext.last<C2_BYTES>(), v);
    Wiped<Poly> bits;
    // The difference is the encoded bit plus small noise. compress<1> sends values near 1665 to 1
    // and values near 0 or q to 0, which removes the noise.
    for (std::size_t i = 0; i < N; ++i)
        bits.value[i] =
            static_cast<std::uint16_t>(compress<1>(sub(decompress<DV>(v[i]), w.value[i])));
    byte_encode<1>(bits.value, message);
}

void generate(Seed d, Seed z, SeedHash seed_hash,
              std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
              std::span<std::uint8_t, DECAPSULATION_KEY_SIZE> dk) noexcept {
    // dk holds the 1152 bytes of s, then ek, its hash and z. ek must be complete before it is
    // copied and hashed, so this call comes first.
    pke_generate(d, seed_hash, ek, dk.first<VECTOR_BYTES>());
    std::copy(ek.begin(), ek.end(), dk.begin() + VECTOR_BYTES);
    sha3_256({ek}, dk.subspan<VECTOR_BYTES + ENCAPSULATION_KEY_SIZE, 32>());
    std::copy(z.begin(), z.end(), dk.end() - 32);
}

} // namespace

void generate_key_pair(Seed d, Seed z, std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
                       std::span<std::uint8_t, DECAPSULATION_KEY_SIZE> dk) noexcept {
    generate(d, z, SeedHash::final_standard, ek, dk);
}

void generate_key_pair_draft(Seed d, Seed z, std::span<std::uint8_t, ENCAPSULATION_KEY_SIZE> ek,
                             std::span<std::uint8_t, DECAPSULATION_KEY_SIZE> dk) noexcept {
    generate(d, z, SeedHash::draft, ek, dk);
}

// Calls byte_decode directly because decode_vector would reduce a coefficient such as 3329 to 0
// and hide it. Returning early is fine since the key is public. The last 32 bytes are rho, which
// has no range to check.
bool encapsulation_key_is_valid(EncapsulationKey ek) noexcept {
    Poly p{};
    for (std::size_t i = 0; i < K; ++i) {
        byte_decode<12>(ek.subspan(i * POLY_BYTES).first<POLY_BYTES>(), p);
        if (std::any_of(p.begin(), p.end(), [](std::uint16_t c) { return c >= Q; }))
            return false;
    }
    return true;
}

// Recomputes the hash of the embedded ek and compares it with the stored one. decapsulate does not
// make this check itself.
bool decapsulation_key_is_valid(DecapsulationKey dk) noexcept {
    Bytes32 hash{};
    sha3_256({dk.subspan<VECTOR_BYTES, ENCAPSULATION_KEY_SIZE>()}, hash);
    return CRYPTO_memcmp(hash.data(),
                         dk.subspan<VECTOR_BYTES + ENCAPSULATION_KEY_SIZE, 32>().data(),
                         hash.size()) == 0;
}

// When this returns false, neither output has been written. The result depends on ek and m alone,
// so m must be fresh random bytes for each call.
bool encapsulate(EncapsulationKey ek, Seed m, std::span<std::uint8_t, CIPHERTEXT_SIZE> ciphertext,
                 SharedSecretOut shared_secret) noexcept {
    if (!encapsulation_key_is_valid(ek))
        return false;
    Bytes32 ek_hash{}; // public: a hash of the public key
    sha3_256({ek}, ek_hash);
    Wiped<Bytes64> key_and_randomness;
    sha3_512({m, ek_hash}, key_and_randomness.value);
    pke_encrypt(ek, m, second_half(key_and_randomness.value), ciphertext);
    const auto key = first_half(key_and_randomness.value);
    std::copy(key.begin(), key.end(), shared_secret.begin());
    return true;
}

// Reports no failure: a ciphertext that does not match its re-encryption yields a key derived from
// z and the ciphertext instead. Both keys are computed on every call, and a mask picks one at the
// end.
void decapsulate(DecapsulationKey dk, Ciphertext ciphertext,
                 SharedSecretOut shared_secret) noexcept {
    const auto dk_pke = dk.first<VECTOR_BYTES>();
    const auto ek = dk.subspan<VECTOR_BYTES, ENCAPSULATION_KEY_SIZE>();
    const auto ek_hash = dk.subspan<VECTOR_BYTES + ENCAPSULATION_KEY_SIZE, 32>();
    const auto z = dk.last<32>();

    Wiped<Bytes32> message;
    pke_decrypt(dk_pke, ciphertext, message.value);
    Wiped<Bytes64> key_and_randomness;
    sha3_512({message.value, ek_hash}, key_and_randomness.value);
    Wiped<Bytes32> rejection_key;
    shake256({z, ciphertext}, rejection_key.value);
    Wiped<std::array<std::uint8_t, CIPHERTEXT_SIZE>> reencrypted;
    pke_encrypt(ek, message.value, second_half(key_and_randomness.value), reencrypted.value);

    // Gathers differing bits over the whole ciphertext without stopping early, so timing does not
    // show where a mismatch sits. If the result is 4, then 4 | -4 has bit 31 set and the mask
    // becomes all ones; 0 stays 0.
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < CIPHERTEXT_SIZE; ++i)
        difference |= std::uint32_t{ciphertext[i]} ^ reencrypted.value[i];
    // All ones when the ciphertext differs from its re-encryption, else zero.
    const std::uint32_t reject = value_barrier(0U - ((difference | (0U - difference)) >> 31));
    const auto key = first_half(key_and_randomness.value);
    // With reject zero the masked term vanishes and key remains; with all ones key[i] cancels out
    // and rejection_key remains.
    for (std::size_t i = 0; i < SHARED_SECRET_SIZE; ++i)
        shared_secret[i] =
            static_cast<std::uint8_t>(key[i] ^ ((key[i] ^ rejection_key.value[i]) & reject));
}

} // namespace quillmere::pqc::ml_kem768
