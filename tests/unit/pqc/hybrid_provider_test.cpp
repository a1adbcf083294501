#include "ossl/handle.hpp"
#include "pqc/hybrid_provider.hpp"
#include "pqc/ml_kem768.hpp"
#include "test_vectors.hpp"
#include "tls_harness.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

using namespace quillmere::pqc;
using namespace quillmere::pqc::tls_harness;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t SHARE_SIZE = 1216; // client: ML-KEM ek || X25519 public key
constexpr std::size_t REPLY_SIZE = 1120; // server: ML-KEM ciphertext || X25519 public key
constexpr int ILLEGAL_PARAMETER = 47;

/// The two steps of libssl on each side, through the EVP interface.
class HybridKem : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.providers.has_value()); }
    void TearDown() override { ERR_clear_error(); }

    quillmere::ossl::PkeyPtr generate(int (*init)(EVP_PKEY_CTX*),
                                      int (*run)(EVP_PKEY_CTX*, EVP_PKEY**)) {
        const quillmere::ossl::PkeyCtxPtr ctx{
            EVP_PKEY_CTX_new_from_name(lib(), HYBRID_GROUP_NAME, nullptr)};
        EVP_PKEY* pkey = nullptr;
        EXPECT_TRUE(ctx && init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_group_name(ctx.get(), HYBRID_GROUP_NAME) == 1 &&
                    run(ctx.get(), &pkey) == 1);
        return quillmere::ossl::PkeyPtr{pkey};
    }

    /// Client: a fresh key pair.
    quillmere::ossl::PkeyPtr client_key() {
        return generate(EVP_PKEY_keygen_init, EVP_PKEY_keygen);
    }

    static Bytes share_of(EVP_PKEY* key) {
        unsigned char* data = nullptr;
        const std::size_t size = EVP_PKEY_get1_encoded_public_key(key, &data);
        Bytes share(data, data + size);
        OPENSSL_free(data);
        return share;
    }

    /// Server: an empty key that takes the client's share; null when the share is refused.
    quillmere::ossl::PkeyPtr peer_key(const Bytes& share) {
        quillmere::ossl::PkeyPtr peer = generate(EVP_PKEY_paramgen_init, EVP_PKEY_paramgen);
        if (!peer || EVP_PKEY_set1_encoded_public_key(peer.get(), share.data(), share.size()) != 1)
            return nullptr;
        return peer;
    }

    struct Encapsulated {
        Bytes reply;
        Bytes secret;
    };

    Encapsulated encapsulate(EVP_PKEY* peer) {
        const quillmere::ossl::PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(lib(), peer, nullptr)};
        Encapsulated e;
        std::size_t reply_size = 0;
        std::size_t secret_size = 0;
        EXPECT_TRUE(ctx && EVP_PKEY_encapsulate_init(ctx.get(), nullptr) == 1 &&
                    EVP_PKEY_encapsulate(ctx.get(), nullptr, &reply_size, nullptr, &secret_size) ==
                        1);
        EXPECT_EQ(reply_size, REPLY_SIZE);
        EXPECT_EQ(secret_size, 64U);
        e.reply.resize(reply_size);
        e.secret.resize(secret_size);
        EXPECT_EQ(EVP_PKEY_encapsulate(ctx.get(), e.reply.data(), &reply_size, e.secret.data(),
                                       &secret_size),
                  1);
        return e;
    }

    /// Client: the shared secret from the server's reply; empty when decapsulation fails.
    Bytes decapsulate(EVP_PKEY* key, const Bytes& reply) {
        const quillmere::ossl::PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(lib(), key, nullptr)};
        std::size_t size = 0;
        EXPECT_TRUE(ctx && EVP_PKEY_decapsulate_init(ctx.get(), nullptr) == 1 &&
                    EVP_PKEY_decapsulate(ctx.get(), nullptr, &size, reply.data(), reply.size()) ==
                        1);
        EXPECT_EQ(size, 64U);
        Bytes secret(size);
        if (EVP_PKEY_decapsulate(ctx.get(), secret.data(), &size, reply.data(), reply.size()) != 1)
            return {};
        return secret;
    }

    OSSL_LIB_CTX* lib() { return library.libctx.get(); }

    Library library = make_library(true);
};

TEST(HybridProvider, LoadsIntoALibraryContextMoreThanOnce) {
    const quillmere::ossl::LibCtxPtr libctx{OSSL_LIB_CTX_new()};
    auto first = load_hybrid_provider(libctx.get());
    ASSERT_TRUE(first) << first.error();
    auto second = load_hybrid_provider(libctx.get());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(OSSL_PROVIDER_available(libctx.get(), HYBRID_PROVIDER_NAME), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(libctx.get(), "default"), 1);
    EXPECT_EQ(ERR_peek_error(), 0UL); // nothing left behind for a later SSL_get_error
}

TEST_F(HybridKem, EncapsulatesToTheClientsKey) {
    const quillmere::ossl::PkeyPtr client = client_key();
    ASSERT_TRUE(client);
    const Bytes share = share_of(client.get());
    ASSERT_EQ(share.size(), SHARE_SIZE);
    EXPECT_TRUE(ml_kem768::encapsulation_key_is_valid(
        ml_kem768::EncapsulationKey{share.data(), ml_kem768::ENCAPSULATION_KEY_SIZE}));

    const quillmere::ossl::PkeyPtr peer = peer_key(share);
    ASSERT_TRUE(peer);
    const auto first = encapsulate(peer.get());
    const auto second = encapsulate(peer.get());
    EXPECT_EQ(decapsulate(client.get(), first.reply), first.secret);
    EXPECT_EQ(decapsulate(client.get(), second.reply), second.secret);
    EXPECT_NE(first.secret, second.secret); // fresh randomness each time
    EXPECT_NE(Bytes(first.reply.end() - 32, first.reply.end()),
              Bytes(second.reply.end() - 32, second.reply.end()));
}

// An altered ML-KEM ciphertext is implicitly rejected: a different secret in the first half, the
// X25519 half unchanged. A zero X25519 result or a reply of the wrong length is an error.
TEST_F(HybridKem, DecapsulatesAlteredReplies) {
    const quillmere::ossl::PkeyPtr client = client_key();
    const quillmere::ossl::PkeyPtr peer = peer_key(share_of(client.get()));
    ASSERT_TRUE(peer);
    const auto e = encapsulate(peer.get());

    Bytes altered = e.reply;
    altered[100] ^= 1;
    const Bytes rejected = decapsulate(client.get(), altered);
    ASSERT_EQ(rejected.size(), 64U);
    EXPECT_NE(Bytes(rejected.begin(), rejected.begin() + 32),
              Bytes(e.secret.begin(), e.secret.begin() + 32));
    EXPECT_EQ(Bytes(rejected.begin() + 32, rejected.end()),
              Bytes(e.secret.begin() + 32, e.secret.end()));

    Bytes zero_point = e.reply;
    std::fill(zero_point.end() - 32, zero_point.end(), 0);
    EXPECT_TRUE(decapsulate(client.get(), zero_point).empty());

    const quillmere::ossl::PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(lib(), client.get(), nullptr)};
    ASSERT_EQ(EVP_PKEY_decapsulate_init(ctx.get(), nullptr), 1);
    Bytes secret(64);
    for (const std::size_t size : {REPLY_SIZE - 1, REPLY_SIZE + 1}) {
        Bytes reply = e.reply;
        reply.resize(size);
        std::size_t secret_size = secret.size();
        EXPECT_NE(EVP_PKEY_decapsulate(ctx.get(), secret.data(), &secret_size, reply.data(),
                                       reply.size()),
                  1)
            << size;
    }
}

/// X25519 public keys whose shared secret is zero for every private key.
std::vector<Bytes> small_order_x25519_keys() {
    using test_vectors::from_hex;
    std::vector<Bytes> keys;
    for (const char* hex : {
             "0000000000000000000000000000000000000000000000000000000000000000",
             "0100000000000000000000000000000000000000000000000000000000000000",
             "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
             "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
             "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
             "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         }) {
        keys.push_back(from_hex(hex).value());
        keys.push_back(keys.back());
        keys.back()[31] |= 0x80; // X25519 ignores bit 255
    }
    return keys;
}

// The list is right: OpenSSL's own X25519 gives no secret with any of these keys.
TEST(X25519SmallOrder, OpenSslFindsNoSecret) {
    const quillmere::ossl::PkeyPtr own{EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")};
    ASSERT_TRUE(own);
    for (const auto& key : small_order_x25519_keys()) {
        SCOPED_TRACE(test_vectors::to_hex(key.data(), key.size()));
        const quillmere::ossl::PkeyPtr peer{
            EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, key.data(), key.size())};
        const quillmere::ossl::PkeyCtxPtr ctx{
            EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr)};
        unsigned char secret[32];
        std::size_t size = sizeof secret;
        EXPECT_TRUE(peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                    EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1);
        EXPECT_NE(EVP_PKEY_derive(ctx.get(), secret, &size), 1);
    }
    ERR_clear_error();
}

// Every check on the client's share happens when the server takes it, which is where libssl
// turns a failure into the illegal_parameter alert.
TEST_F(HybridKem, RefusesBadShares) {
    const quillmere::ossl::PkeyPtr client = client_key();
    const Bytes good = share_of(client.get());
    ASSERT_TRUE(peer_key(good));

    for (const std::size_t size :
         {std::size_t{0}, SHARE_SIZE - 1, SHARE_SIZE + 1, std::size_t{32}}) {
        Bytes share = good;
        share.resize(size);
        EXPECT_FALSE(peer_key(share)) << "length " << size;
    }
    for (const auto& x25519 : small_order_x25519_keys()) {
        Bytes share = good;
        std::copy(x25519.begin(), x25519.end(), share.end() - 32);
        EXPECT_FALSE(peer_key(share)) << test_vectors::to_hex(x25519.data(), x25519.size());
    }
    const auto bad_keys = test_vectors::read_gzip_hex_lines("cctv-ml-kem/modulus/ML-KEM-768.txt.gz",
                                                            ml_kem768::ENCAPSULATION_KEY_SIZE);
    ASSERT_TRUE(bad_keys) << bad_keys.error();
    ASSERT_EQ(bad_keys->size(), 780U);
    for (std::size_t i = 0; i < bad_keys->size(); ++i) {
        Bytes share = (*bad_keys)[i];
        share.insert(share.end(), good.end() - 32, good.end());
        EXPECT_FALSE(peer_key(share)) << "invalid key " << i;
    }
}

// ---- TLS handshakes ----------------------------------------------------------------------------

struct Endpoints {
    Library server_library = make_library(true);
    SslCtxPtr server = make_server_context(server_library.libctx.get(), quillmere::net::TLS_GROUPS);
};

// OpenSSL 3.0 takes the first key share of the client's that the server supports, and asks again
// (HelloRetryRequest) when there is none.
TEST(HybridTls, NegotiatesByTheClientsKeyShare) {
    struct Case {
        bool client_has_provider;
        const char* client_groups; // null: OpenSSL's default list
        std::string_view group_name;
        int group; // SSL_get_negotiated_group
    };
    constexpr int HYBRID = 0x1000000 | HYBRID_GROUP_ID;
    const Case cases[] = {
        {true, "X25519MLKEM768:X25519", "X25519MLKEM768", HYBRID},
        {true, "X25519:X25519MLKEM768", "x25519", NID_X25519},
        {true, "P-521:X25519MLKEM768", "X25519MLKEM768", HYBRID}, // after a HelloRetryRequest
        {false, nullptr, "x25519", NID_X25519},
        {false, "P-384", "secp384r1", NID_secp384r1},
    };
    Endpoints endpoints;
    ASSERT_TRUE(endpoints.server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client_groups != nullptr ? c.client_groups : "default groups");
        const Library client_library = make_library(c.client_has_provider);
        const SslCtxPtr client = make_client_context(client_library.libctx.get(), c.client_groups);
        ASSERT_TRUE(client);
        const Handshake h = run_handshake(client.get(), endpoints.server.get());
        EXPECT_TRUE(h.client_done);
        EXPECT_TRUE(h.server_done);
        EXPECT_EQ(h.server_group_name, c.group_name);
        EXPECT_EQ(h.server_group, c.group);
        EXPECT_EQ(h.client_group, c.group);
    }
}

/// Finds the client's X25519MLKEM768 key share in a ClientHello (group 0x11EC, length 0x04C0)
/// and hands its bytes to `change`. Records whether it found one.
Tamper alter_hybrid_share(void (*change)(unsigned char* share), bool& found) {
    return [change, &found](std::vector<unsigned char>& bytes) {
        const unsigned char header[] = {0x11, 0xEC, 0x04, 0xC0};
        const auto at =
            std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
        if (at == bytes.end() || bytes.end() - at < static_cast<std::ptrdiff_t>(4 + SHARE_SIZE))
            return;
        change(&*at + 4);
        found = true;
    };
}

TEST(HybridTls, ServerAnswersBadKeyShareWithIllegalParameter) {
    struct Case {
        std::string_view name;
        void (*change)(unsigned char* share);
    };
    const Case cases[] = {
        {"first ML-KEM coefficient 4095",
         [](unsigned char* s) {
             s[0] = 0xFF;
             s[1] |= 0x0F;
         }},
        {"last ML-KEM coefficient q",
         [](unsigned char* s) {
             s[1150] = static_cast<unsigned char>((s[1150] & 0x0F) | 0x10);
             s[1151] = 0xD0;
         }},
        {"X25519 key zero", [](unsigned char* s) { std::fill(s + 1184, s + 1216, 0); }},
        {"X25519 key p + 1 with bit 255 set",
         [](unsigned char* s) {
             std::fill(s + 1184, s + 1216, 0xFF);
             s[1184] = 0xEE;
         }},
    };
    Endpoints endpoints;
    ASSERT_TRUE(endpoints.server);
    const Library client_library = make_library(true);
    const SslCtxPtr client = make_client_context(client_library.libctx.get(), HYBRID_GROUP_NAME);
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        const Handshake h = run_handshake(client.get(), endpoints.server.get(),
                                          alter_hybrid_share(c.change, found));
        EXPECT_TRUE(found);
        EXPECT_FALSE(h.server_done);
        EXPECT_FALSE(h.client_done);
        EXPECT_EQ(h.alert_sent_by_server, ILLEGAL_PARAMETER);
        EXPECT_EQ(h.alert_read_by_client, ILLEGAL_PARAMETER);
    }
}

} // namespace
