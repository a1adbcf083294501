/*
 * Tests ML-KEM-768 against stored vectors and against properties that must hold for arbitrary
 * seeds. Small helpers wrap the library's fixed-size views in byte vectors, so a test can pass the
 * keys from generate to encapsulate and the ciphertext on to decapsulate. Tests that reproduce
 * stored keys or hashes select the draft key generation, while the behaviour tests rely on the
 * final one. Random input comes from a deterministic stream that each test starts afresh, so runs
 * repeat exactly.
 */
#include "pqc/keccak.hpp"
#include "pqc/ml_kem768.hpp"
#include "test_vectors.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace quillmere::pqc;
using namespace quillmere::pqc::test_vectors;
namespace mlkem = quillmere::pqc::ml_kem768;

struct KeyPair {
    Bytes ek = Bytes(mlkem::ENCAPSULATION_KEY_SIZE);
    Bytes dk = Bytes(mlkem::DECAPSULATION_KEY_SIZE);
};

// The buffers start as zeros, and the test of invalid keys relies on that: a refused encapsulation
// must leave them equal to a fresh zero vector.
struct Encapsulation {
    bool ok = false;
    Bytes ciphertext = Bytes(mlkem::CIPHERTEXT_SIZE);
    Bytes secret = Bytes(mlkem::SHARED_SECRET_SIZE);
};

// Picks the library function that generate calls. The same d and z give different keys under the
// two rules, so a stored vector only matches under the rule it was made with.
enum class KeyGen { final_standard, draft };

// The argument must hold SEED_SIZE bytes, as the result is built from its pointer and that
// constant. EXPECT_EQ is used because ASSERT_EQ cannot appear in a function that returns a value.
mlkem::Seed seed(const Bytes& b) {
    EXPECT_EQ(b.size(), mlkem::SEED_SIZE);
    return mlkem::Seed{b.data(), mlkem::SEED_SIZE};
}

KeyPair generate(const Bytes& d, const Bytes& z, KeyGen rule = KeyGen::final_standard) {
    KeyPair keys;
    const std::span<std::uint8_t, mlkem::ENCAPSULATION_KEY_SIZE> ek{keys.ek.data(), keys.ek.size()};
    const std::span<std::uint8_t, mlkem::DECAPSULATION_KEY_SIZE> dk{keys.dk.data(), keys.dk.size()};
    if (rule == KeyGen::draft)
        mlkem::generate_key_pair_draft(seed(d), seed(z), ek, dk);
    else
        mlkem::generate_key_pair(seed(d), seed(z), ek, dk);
    return keys;
}

mlkem::EncapsulationKey ek_of(const Bytes& ek) {
    return mlkem::EncapsulationKey{ek.data(), mlkem::ENCAPSULATION_KEY_SIZE};
}

Encapsulation encapsulate(const Bytes& ek, const Bytes& m) {
    Encapsulation e;
    e.ok = mlkem::encapsulate(ek_of(ek), seed(m),
                              std::span<std::uint8_t, mlkem::CIPHERTEXT_SIZE>{e.ciphertext},
                              mlkem::SharedSecretOut{e.secret});
    return e;
}

// There is no status to return: a ciphertext that fails the re-encryption check shows up only as a
// different secret, which the tests compare with rejection_secret.
Bytes decapsulate(const Bytes& dk, const Bytes& ciphertext) {
    Bytes secret(mlkem::SHARED_SECRET_SIZE);
    mlkem::decapsulate(mlkem::DecapsulationKey{dk.data(), mlkem::DECAPSULATION_KEY_SIZE},
                       mlkem::Ciphertext{ciphertext.data(), mlkem::CIPHERTEXT_SIZE},
                       mlkem::SharedSecretOut{secret});
    return secret;
}

/// The implicit-rejection secret J(z || c), z being the last 32 bytes of dk.
Bytes rejection_secret(const Bytes& dk, const Bytes& ciphertext) {
    Bytes out(32);
    shake256({std::span{dk}.last(32), ciphertext}, out);
    return out;
}

/// Deterministic test randomness: a SHAKE128 stream, as the accumulated vectors use.
class TestRng {
  public:
    // Each call continues where the last one stopped, so the order and sizes of the calls decide
    // what every caller gets.
    Bytes next(std::size_t size) {
        Bytes out(size);
        stream_.squeeze(out);
        return out;
    }

  private:
    // Nothing is absorbed, so each TestRng yields the SHAKE128 output of the empty message from
    // its start.
    Shake128 stream_;
};

// ---- known answers -----------------------------------------------------------------------------

// Both files hold one full run with the seeds injected. The "unlucky" seed makes SampleNTT read
// more than 575 bytes of SHAKE128, which a fixed-size read would get wrong.
TEST(MlKem768, MatchesFullRunVectors) {
    for (const char* file :
         {"cctv-ml-kem/intermediate/ML-KEM-768.txt", "cctv-ml-kem/unluckysample/ML-KEM-768.txt"}) {
        SCOPED_TRACE(file);
        const auto v = read_vector_file(file);
        ASSERT_TRUE(v) << v.error();
        const auto d = bytes_of(*v, "d", mlkem::SEED_SIZE);
        const auto z = bytes_of(*v, "z", mlkem::SEED_SIZE);
        const auto m = bytes_of(*v, "m", mlkem::SEED_SIZE);
        const auto ek = bytes_of(*v, "ek", mlkem::ENCAPSULATION_KEY_SIZE);
        const auto dk = bytes_of(*v, "dk", mlkem::DECAPSULATION_KEY_SIZE);
        const auto c = bytes_of(*v, "c", mlkem::CIPHERTEXT_SIZE);
        const auto k = bytes_of(*v, "K", mlkem::SHARED_SECRET_SIZE);
        // Stops before values that failed to load reach the fixed-size views. HasFailure covers
        // the whole test so far, so a mismatch in the first file also ends the test here on the
        // second.
        ASSERT_FALSE(HasFailure()) << "stopped at the failures above";

        const auto keys = generate(d, z, KeyGen::draft);
        EXPECT_EQ(keys.ek, ek);
        EXPECT_EQ(keys.dk, dk);
        const auto e = encapsulate(keys.ek, m);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.ciphertext, c);
        EXPECT_EQ(e.secret, k);
        EXPECT_EQ(decapsulate(keys.dk, e.ciphertext), k);
    }
}

// Ciphertexts whose re-encryption differs only after a zero byte: a comparison that stops at the
// first zero (strcmp) would accept them instead of answering J(z || c).
TEST(MlKem768, DecapsulationComparesEveryByte) {
    const auto v = read_vector_file("cctv-ml-kem/strcmp/ML-KEM-768.txt");
    ASSERT_TRUE(v) << v.error();
    const auto dk = bytes_of(*v, "dk", mlkem::DECAPSULATION_KEY_SIZE);
    const auto c = bytes_of(*v, "c", mlkem::CIPHERTEXT_SIZE);
    const auto k = bytes_of(*v, "K", mlkem::SHARED_SECRET_SIZE);
    ASSERT_FALSE(HasFailure()) << "stopped at the failures above";
    EXPECT_EQ(decapsulate(dk, c), k);
    // Together with the line above, this shows that the stored K is itself the rejection secret.
    EXPECT_EQ(decapsulate(dk, c), rejection_secret(dk, c));
}

// Every value from q to 4095 at every position of the key, one invalid coefficient per key.
TEST(MlKem768, RejectsEncapsulationKeysWithUnreducedCoefficients) {
    const auto keys =
        read_gzip_hex_lines("cctv-ml-kem/modulus/ML-KEM-768.txt.gz", mlkem::ENCAPSULATION_KEY_SIZE);
    ASSERT_TRUE(keys) << keys.error();
    // A key has 3 * 256 = 768 coefficients and there are 767 values from 3329 to 4095, so 780 keys
    // with one bad coefficient each can cover both. The exact count catches a truncated file.
    ASSERT_EQ(keys->size(), 780U);
    const Bytes m(32, 0x42);
    for (std::size_t i = 0; i < keys->size(); ++i) {
        SCOPED_TRACE(i);
        const auto& ek = (*keys)[i];
        EXPECT_FALSE(mlkem::encapsulation_key_is_valid(ek_of(ek)));
        // encapsulate has to refuse the key by itself, without the caller running the validity
        // check first.
        const auto e = encapsulate(ek, m);
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.ciphertext, Bytes(mlkem::CIPHERTEXT_SIZE)); // nothing written
        EXPECT_EQ(e.secret, Bytes(mlkem::SHARED_SECRET_SIZE));
    }
}

// NIST's ACVP key-generation cases; the stored versions follow the draft's key generation.
TEST(MlKem768, MatchesAcvpKeyGeneration) {
    int cases = 0;
    for (const char* file :
         {"ML-KEM-768-keygen-acvp-092b939.txt", "ML-KEM-768-keygen-acvp-eb31c8e.txt"}) {
        const auto file_read = read_vector_file(std::string{"acvp/"} + file);
        ASSERT_TRUE(file_read) << file_read.error();
        const auto& v = file_read->assignments;
        // The assignments form one flat list in which a tcId entry opens a case; the entries of
        // the case are skipped here and read through one_case.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i].first != "tcId")
                continue;
            SCOPED_TRACE(std::string{file} + " tcId " + v[i].second);
            // Copies the entries after this tcId up to the next one, or to the end for the last
            // case. With tcId at indexes 0 and 4, the first case holds entries 1 to 3.
            const VectorFile one_case{
                file_read->path,
                Assignments(v.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            std::find_if(v.begin() + static_cast<std::ptrdiff_t>(i) + 1, v.end(),
                                         [](const auto& a) { return a.first == "tcId"; }))};
            const auto d = bytes_of(one_case, "d", mlkem::SEED_SIZE);
            const auto z = bytes_of(one_case, "z", mlkem::SEED_SIZE);
            ASSERT_FALSE(HasFailure()) << "stopped at the failures above";
            const auto keys = generate(d, z, KeyGen::draft);
            // Stays false if a case has neither of the expected values known below, so that such a
            // case fails instead of passing unchecked.
            bool checked = false;
            for (const auto& [name, value] : one_case.assignments) {
                const auto expected = from_hex(value);
                if (name == "H_ek") {
                    Bytes hash(32);
                    sha3_256({keys.ek}, std::span<std::uint8_t, 32>{hash});
                    EXPECT_EQ(hash, expected);
                    checked = true;
                } else if (name == "ek_prefix") {
                    // Must be fatal: the comparison below dereferences the value and uses its size
                    // to step into the key.
                    ASSERT_TRUE(expected && expected->size() <= keys.ek.size())
                        << "ek_prefix is not hex of at most the key's size";
                    EXPECT_EQ(Bytes(keys.ek.begin(), keys.ek.begin() + expected->size()),
                              *expected);
                    checked = true;
                }
            }
            EXPECT_TRUE(checked);
            ++cases;
        }
    }
    // Guards against files that parse but yield no cases, or fewer than expected.
    EXPECT_EQ(cases, 4);
}

// 10,000 key generations, encapsulations and decapsulations (of the right and of a random
// ciphertext) from a SHAKE128 stream, everything hashed; the expected hash is the published one.
TEST(MlKem768, MatchesAccumulatedVectors) {
    TestRng rng;
    Shake128 accumulated;
    for (int i = 0; i < 10000; ++i) {
        // The draws are separate statements because their order is part of the expected hash. As
        // arguments of one call, they could be evaluated in either order.
        const auto d = rng.next(32);
        const auto z = rng.next(32);
        const auto m = rng.next(32);
        const auto random_ciphertext = rng.next(mlkem::CIPHERTEXT_SIZE);
        const auto keys = generate(d, z, KeyGen::draft);
        const auto e = encapsulate(keys.ek, m);
        ASSERT_TRUE(e.ok);
        ASSERT_EQ(decapsulate(keys.dk, e.ciphertext), e.secret) << "case " << i;
        accumulated.absorb(keys.ek);
        accumulated.absorb(keys.dk);
        accumulated.absorb(e.ciphertext);
        accumulated.absorb(e.secret);
        // Brings the implicit-rejection path into the hash too. The order of the five absorbs is
        // fixed by the expected value.
        accumulated.absorb(decapsulate(keys.dk, random_ciphertext));
    }
    Bytes hash(32);
    accumulated.squeeze(hash);
    EXPECT_EQ(to_hex(hash.data(), hash.size()),
              "f7db260e1137a742e05fe0db9525012812b004d29040a5b606aad3d134b548d3");
}

// ---- behaviour of the final standard -----------------------------------------------------------

// Final key generation seeds K-PKE with G(d || k), k = 3; rho, the last 32 bytes of ek, is the
// first half of that hash. The draft's G(d) gives another key.
TEST(MlKem768, FinalKeyGenerationHashesTheRank) {
    TestRng rng;
    const auto d = rng.next(32);
    const auto z = rng.next(32);
    Bytes d_and_k = d;
    d_and_k.push_back(3);
    std::array<std::uint8_t, 64> g{};
    unsigned int size = 0;
    // Uses OpenSSL's SHA3-512 over the 33 bytes, so the expected rho does not depend on the
    // library's own Keccak.
    ASSERT_EQ(EVP_Digest(d_and_k.data(), d_and_k.size(), g.data(), &size, EVP_sha3_512(), nullptr),
              1);
    const auto final_keys = generate(d, z);
    EXPECT_EQ(Bytes(final_keys.ek.end() - 32, final_keys.ek.end()),
              Bytes(g.begin(), g.begin() + 32));
    EXPECT_NE(final_keys.ek, generate(d, z, KeyGen::draft).ek);
}

// Every ciphertext byte matters: a change anywhere, in u or in v, yields J(z || c') and not the
// real secret.
TEST(MlKem768, RoundTripsAndRejectsAlteredCiphertexts) {
    TestRng rng;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // The two draws may be evaluated in either order, which is fine here as nothing is
        // compared with stored values.
        const auto keys = generate(rng.next(32), rng.next(32));
        EXPECT_TRUE(mlkem::encapsulation_key_is_valid(ek_of(keys.ek)));
        const auto e = encapsulate(keys.ek, rng.next(32));
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(decapsulate(keys.dk, e.ciphertext), e.secret);

        // u fills bytes 0 to 959 and v bytes 960 to 1087, so the first and last byte of both are
        // among the positions.
        constexpr std::size_t POSITIONS[] = {0, 1, 500, 959, 960, 1000, 1087};
        for (const std::size_t position : POSITIONS) {
            SCOPED_TRACE(position);
            auto altered = e.ciphertext;
            // Flips one bit, a different one each round: round 3 flips 0x08. Over the eight rounds
            // each position has every bit tried.
            altered[position] ^= static_cast<std::uint8_t>(1U << (round % 8));
            const auto secret = decapsulate(keys.dk, altered);
            // The expected secret is hashed from the altered ciphertext, not from the original
            // one.
            EXPECT_EQ(secret, rejection_secret(keys.dk, altered));
            EXPECT_NE(secret, e.secret);
        }
    }
}

// The decapsulation key is laid out as 1152 bytes of secret vector, ek at 1152 to 2335, H(ek) at
// 2336 to 2367, then z. The positions are the first and last byte of ek and of its hash, so a
// change on either side of the comparison must be noticed. The secret vector and z are not covered
// by that hash and are left out.
TEST(MlKem768, ChecksTheDecapsulationKeyHash) {
    TestRng rng;
    const auto keys = generate(rng.next(32), rng.next(32));
    const auto valid = [](const Bytes& dk) {
        return mlkem::decapsulation_key_is_valid(
            mlkem::DecapsulationKey{dk.data(), mlkem::DECAPSULATION_KEY_SIZE});
    };
    EXPECT_TRUE(valid(keys.dk));
    for (const std::size_t position : {1152U, 2335U, 2336U, 2367U}) { // in ek, in H(ek)
        SCOPED_TRACE(position);
        auto altered = keys.dk;
        altered[position] ^= 1;
        EXPECT_FALSE(valid(altered));
    }
}

} // namespace
