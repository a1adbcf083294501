/*
 * Checks the SHA-3 and SHAKE functions against OpenSSL, whose digests of the same input are the
 * expected values. Deterministic messages go through both sides and whole outputs are compared.
 * Two tests sweep input lengths around block edges; the other two check that cutting the data into
 * pieces leaves the result unchanged.
 */
#include "pqc/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace quillmere::pqc;

// Byte i is (131 * i + 7) mod 256, so the message starts 7, 138, 13. As 131 is odd, all 256 values
// occur before the pattern repeats.
std::vector<std::uint8_t> message_of(std::size_t size) {
    std::vector<std::uint8_t> m(size);
    for (std::size_t i = 0; i < size; ++i)
        m[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return m;
}

/// OpenSSL's one-shot digest (or XOF output of `out_size` bytes) of `message`.
std::vector<std::uint8_t> openssl_digest(const char* name, const std::vector<std::uint8_t>& message,
                                         std::size_t out_size) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<std::uint8_t> out(out_size);
    unsigned int size = 0;
    // An XOF needs the call that takes an output length. EVP_DigestFinal_ex takes none and writes
    // the digest's full size, so for SHA3-256 out_size must be at least 32.
    const bool xof = (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0;
    const bool ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, message.data(), message.size()) == 1 &&
                    (xof ? EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1
                         : EVP_DigestFinal_ex(ctx, out.data(), &size) == 1);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    EXPECT_TRUE(ok) << name;
    return out;
}

// Lengths around the rates (168, 136, 72 bytes) catch padding that lands on a block edge.
constexpr std::size_t LENGTHS[] = {0, 1, 71, 72, 73, 135, 136, 137, 167, 168, 169, 336, 1000};

TEST(Keccak, Sha3MatchesOpenSsl) {
    for (const std::size_t length : LENGTHS) {
        SCOPED_TRACE(length);
        const auto message = message_of(length);
        // The sizes must equal the span extents below, as building a fixed-size span from a range
        // of another size is undefined.
        std::vector<std::uint8_t> d256(32), d512(64);
        sha3_256({message}, std::span<std::uint8_t, 32>{d256});
        sha3_512({message}, std::span<std::uint8_t, 64>{d512});
        EXPECT_EQ(d256, openssl_digest("SHA3-256", message, 32));
        EXPECT_EQ(d512, openssl_digest("SHA3-512", message, 64));
    }
}

TEST(Keccak, ShakeMatchesOpenSsl) {
    // 504 is three full SHAKE128 blocks of 168 bytes.
    constexpr std::size_t OUTPUT_SIZES[] = {1, 32, 167, 168, 169, 504, 1000};
    for (const std::size_t length : LENGTHS) {
        for (const std::size_t out_size : OUTPUT_SIZES) {
            SCOPED_TRACE(testing::Message() << length << " bytes in, " << out_size << " out");
            const auto message = message_of(length);
            std::vector<std::uint8_t> out128(out_size), out256(out_size);
            Shake128 shake128;
            shake128.absorb(message);
            shake128.squeeze(out128);
            shake256({message}, out256);
            EXPECT_EQ(out128, openssl_digest("SHAKE128", message, out_size));
            EXPECT_EQ(out256, openssl_digest("SHAKE256", message, out_size));
        }
    }
}

// Absorbing and squeezing in uneven pieces gives the same stream as one call each; OpenSSL 3.0
// cannot squeeze a second time, so the reference is one long output.
TEST(Keccak, PiecewiseAbsorbAndSqueezeMatchOneShot) {
    const auto message = message_of(500);
    const auto expected = openssl_digest("SHAKE128", message, 1200);
    constexpr std::size_t PIECES[] = {1, 3, 167, 168, 169, 50};
    Shake128 shake;
    std::size_t in = 0;
    for (const std::size_t piece : PIECES) {
        // The pieces add up to 558 but the message has 500 bytes: the fifth is cut from 169 to 161
        // and the sixth to 0, so empty absorbs are tried too.
        const std::size_t n = std::min(piece, message.size() - in);
        shake.absorb(std::span{message}.subspan(in, n));
        in += n;
    }
    shake.absorb(std::span{message}.subspan(in));
    std::vector<std::uint8_t> out(expected.size());
    std::size_t at = 0;
    for (const std::size_t piece : PIECES) {
        shake.squeeze(std::span{out}.subspan(at, piece));
        at += piece;
    }
    // 558 bytes are out by now; this takes the remaining 642.
    shake.squeeze(std::span{out}.subspan(at));
    EXPECT_EQ(out, expected);
}

TEST(Keccak, HashesTheConcatenationOfParts) {
    const auto message = message_of(300);
    const auto whole = openssl_digest("SHA3-512", message, 64);
    std::vector<std::uint8_t> parts(64);
    const std::span all{message};
    // The cuts at 10 and 210 both fall inside a 72-byte block.
    sha3_512({all.first(10), all.subspan(10, 200), all.subspan(210)},
             std::span<std::uint8_t, 64>{parts});
    EXPECT_EQ(parts, whole);
}

} // namespace
