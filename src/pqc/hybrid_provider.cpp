#include "hybrid_provider.hpp"

#include "ml_kem768.hpp"
#include "ossl/handle.hpp"
#include "ossl/secret.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

// The provider implements one key manager and one KEM, both named X25519MLKEM768, and announces
// the TLS group through the "TLS-GROUP" capability. The wire format is that of the IETF hybrid
// design: the client's share is the ML-KEM-768 encapsulation key followed by its X25519 public
// key, the server's share the ML-KEM-768 ciphertext followed by its X25519 public key, and the
// shared secret the ML-KEM secret followed by the X25519 secret.
//
// How libssl drives it: a client generates a key pair and sends the encoded public key. A server
// makes an empty key (parameter generation), hands it the client's share through set_params (a
// failure there makes libssl answer illegal_parameter, so every check of the peer's share lives
// there), then encapsulates; the client decapsulates the server's share.

namespace quillmere::pqc {

void ProviderUnloader::operator()(OSSL_PROVIDER* provider) const noexcept {
    OSSL_PROVIDER_unload(provider);
}

namespace {

constexpr std::size_t X25519_SIZE = 32;
constexpr std::size_t PUBLIC_KEY_SIZE = ml_kem768::ENCAPSULATION_KEY_SIZE + X25519_SIZE;
constexpr std::size_t CIPHERTEXT_SIZE = ml_kem768::CIPHERTEXT_SIZE + X25519_SIZE;
constexpr std::size_t SHARED_SECRET_SIZE = ml_kem768::SHARED_SECRET_SIZE + X25519_SIZE;
constexpr int SECURITY_BITS = 192;
constexpr const char* ALGORITHM_PROPERTIES = "provider=quillmere-hybrid-kem";

using X25519Key = std::span<const std::uint8_t, X25519_SIZE>;
using X25519Out = std::span<std::uint8_t, X25519_SIZE>;

/// X25519 and random bytes come from OpenSSL's "default" provider in a library context of our
/// own, so that they never depend on what the application loaded where we are loaded.
struct ProviderContext {
    ossl::LibCtxPtr libctx;
    ProviderHandle default_provider; // declared after libctx: unloaded before libctx is freed
};

/// A buffer that held a secret, wiped when it goes out of scope.
template <std::size_t Size> using SecretBytes = ossl::Wiped<std::array<std::uint8_t, Size>>;

struct HybridKey {
    ProviderContext* provider = nullptr;
    bool has_public = false;
    bool has_private = false;
    std::array<std::uint8_t, PUBLIC_KEY_SIZE> public_key{}; // ML-KEM ek || X25519 public key
    SecretBytes<ml_kem768::DECAPSULATION_KEY_SIZE> ml_kem_private;
    SecretBytes<X25519_SIZE> x25519_private;

    [[nodiscard]] ml_kem768::EncapsulationKey ml_kem_public() const noexcept {
        return std::span{public_key}.first<ml_kem768::ENCAPSULATION_KEY_SIZE>();
    }
    [[nodiscard]] X25519Key x25519_public() const noexcept {
        return std::span{public_key}.last<X25519_SIZE>();
    }
};

bool random_secret(const ProviderContext& provider, std::span<std::uint8_t> out) noexcept {
    return RAND_priv_bytes_ex(provider.libctx.get(), out.data(), out.size(), 0) == 1;
}

ossl::PkeyPtr x25519_private_key(const ProviderContext& provider, X25519Key private_key) noexcept {
    return ossl::PkeyPtr{EVP_PKEY_new_raw_private_key_ex(provider.libctx.get(), "X25519", nullptr,
                                                         private_key.data(), private_key.size())};
}

bool x25519_public_key(EVP_PKEY* key, X25519Out public_key) noexcept {
    std::size_t size = public_key.size();
    return EVP_PKEY_get_raw_public_key(key, public_key.data(), &size) == 1 &&
           size == public_key.size();
}

/// X25519(own, peer_public_key). Fails on an all-zero result, as OpenSSL's X25519 does.
bool x25519_shared_secret(const ProviderContext& provider, EVP_PKEY* own, X25519Key peer_public_key,
                          X25519Out secret) noexcept {
    const ossl::PkeyPtr peer{EVP_PKEY_new_raw_public_key_ex(
        provider.libctx.get(), "X25519", nullptr, peer_public_key.data(), peer_public_key.size())};
    if (!peer)
        return false;
    const ossl::PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(provider.libctx.get(), own, nullptr)};
    std::size_t size = secret.size();
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
           EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) == 1 &&
           EVP_PKEY_derive(ctx.get(), secret.data(), &size) == 1 && size == secret.size();
}

/// True for the u-coordinates whose X25519 result is all zero for every private key: the points
/// of small order on the curve and its twist (0, 1, p - 1 and the two points of order 8) and the
/// non-canonical encodings p and p + 1. Bit 255 is ignored, as X25519 ignores it.
bool x25519_is_small_order(X25519Key public_key) noexcept {
    static constexpr std::array<std::array<std::uint8_t, X25519_SIZE>, 7> SMALL_ORDER = {{
        {0x00},
        {0x01},
        {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
         0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
         0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00},
        {0x5f, 0x9c, 0x95, 0xbc, 0xa3, 0x50, 0x8c, 0x24, 0xb1, 0xd0, 0xb1,
         0x55, 0x9c, 0x83, 0xef, 0x5b, 0x04, 0x44, 0x5c, 0xc4, 0x58, 0x1c,
         0x8e, 0x86, 0xd8, 0x22, 0x4e, 0xdd, 0xd0, 0x9f, 0x11, 0x57},
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    }};
    std::array<std::uint8_t, X25519_SIZE> u{};
    std::copy(public_key.begin(), public_key.end(), u.begin());
    u.back() &= 0x7f;
    return std::find(SMALL_ORDER.begin(), SMALL_ORDER.end(), u) != SMALL_ORDER.end();
}

// ---- key management ----------------------------------------------------------------------------

void* key_new(void* provctx) noexcept {
    auto* key = new (std::nothrow) HybridKey{};
    if (key != nullptr)
        key->provider = static_cast<ProviderContext*>(provctx);
    return key;
}

void key_free(void* keydata) noexcept { delete static_cast<HybridKey*>(keydata); }

int key_has(const void* keydata, int selection) noexcept {
    const auto* key = static_cast<const HybridKey*>(keydata);
    if (key == nullptr)
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->has_public)
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private)
        return 0;
    return 1;
}

void* key_dup(const void* keydata, int selection) noexcept {
    const auto* from = static_cast<const HybridKey*>(keydata);
    auto* key = static_cast<HybridKey*>(key_new(from->provider));
    if (key == nullptr)
        return nullptr;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && from->has_public) {
        key->public_key = from->public_key;
        key->has_public = true;
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && from->has_private) {
        key->ml_kem_private.value = from->ml_kem_private.value;
        key->x25519_private.value = from->x25519_private.value;
        key->has_private = true;
    }
    return key;
}

const OSSL_PARAM KEY_GETTABLE_PARAMS[] = {
    OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* key_gettable_params(void*) noexcept { return KEY_GETTABLE_PARAMS; }

int key_get_params(void* keydata, OSSL_PARAM params[]) noexcept {
    const auto* key = static_cast<const HybridKey*>(keydata);
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS);
    if (p != nullptr && OSSL_PARAM_set_int(p, SECURITY_BITS) != 1)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<int>(CIPHERTEXT_SIZE)) != 1)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    if (p != nullptr &&
        (!key->has_public ||
         OSSL_PARAM_set_octet_string(p, key->public_key.data(), key->public_key.size()) != 1))
        return 0;
    return 1;
}

const OSSL_PARAM KEY_SETTABLE_PARAMS[] = {
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* key_settable_params(void*) noexcept { return KEY_SETTABLE_PARAMS; }

/// Takes the peer's share. Rejects a share of the wrong length, an ML-KEM encapsulation key that
/// fails the check of FIPS 203 section 7.2, and an X25519 key whose shared secret would be zero.
int key_set_params(void* keydata, const OSSL_PARAM params[]) noexcept {
    auto* key = static_cast<HybridKey*>(keydata);
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
    if (p == nullptr)
        return 1;
    const void* data = nullptr;
    std::size_t size = 0;
    if (OSSL_PARAM_get_octet_string_ptr(p, &data, &size) != 1 || size != PUBLIC_KEY_SIZE)
        return 0;
    const std::span<const std::uint8_t, PUBLIC_KEY_SIZE> share{
        static_cast<const std::uint8_t*>(data), PUBLIC_KEY_SIZE};
    if (!ml_kem768::encapsulation_key_is_valid(share.first<ml_kem768::ENCAPSULATION_KEY_SIZE>()) ||
        x25519_is_small_order(share.last<X25519_SIZE>()))
        return 0;
    std::copy(share.begin(), share.end(), key->public_key.begin());
    key->has_public = true;
    ossl::wipe(key->ml_kem_private.value.data(), key->ml_kem_private.value.size());
    ossl::wipe(key->x25519_private.value.data(), key->x25519_private.value.size());
    key->has_private = false;
    return 1;
}

struct GenContext {
    ProviderContext* provider = nullptr;
    int selection = 0;
};

const OSSL_PARAM GEN_SETTABLE_PARAMS[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gen_settable_params(void*, void*) noexcept { return GEN_SETTABLE_PARAMS; }

/// libssl names the group it wants; any other group is not ours to make.
int gen_set_params(void*, const OSSL_PARAM params[]) noexcept {
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    if (p == nullptr)
        return 1;
    const char* name = nullptr;
    return OSSL_PARAM_get_utf8_string_ptr(p, &name) == 1 &&
           std::strcmp(name, HYBRID_GROUP_NAME) == 0;
}

void* gen_init(void* provctx, int selection, const OSSL_PARAM params[]) noexcept {
    auto* gen = new (std::nothrow) GenContext{static_cast<ProviderContext*>(provctx), selection};
    if (gen != nullptr && params != nullptr && gen_set_params(gen, params) != 1) {
        delete gen;
        return nullptr;
    }
    return gen;
}

void gen_cleanup(void* genctx) noexcept { delete static_cast<GenContext*>(genctx); }

/// Parameter generation (libssl's first step on the server) gives an empty key; key generation
/// a fresh ML-KEM-768 and X25519 key pair.
void* gen(void* genctx, OSSL_CALLBACK*, void*) noexcept {
    const auto* gen = static_cast<const GenContext*>(genctx);
    std::unique_ptr<HybridKey> key{static_cast<HybridKey*>(key_new(gen->provider))};
    if (!key || (gen->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0)
        return key.release();

    SecretBytes<2 * ml_kem768::SEED_SIZE> seeds;
    const std::span<const std::uint8_t, 2 * ml_kem768::SEED_SIZE> d_and_z{seeds.value};
    auto public_key = std::span{key->public_key};
    if (!random_secret(*gen->provider, seeds.value) ||
        !random_secret(*gen->provider, key->x25519_private.value))
        return nullptr;
    const ossl::PkeyPtr x25519 = x25519_private_key(*gen->provider, key->x25519_private.value);
    if (!x25519 || !x25519_public_key(x25519.get(), public_key.last<X25519_SIZE>()))
        return nullptr;
    ml_kem768::generate_key_pair(
        d_and_z.first<ml_kem768::SEED_SIZE>(), d_and_z.last<ml_kem768::SEED_SIZE>(),
        public_key.first<ml_kem768::ENCAPSULATION_KEY_SIZE>(), key->ml_kem_private.value);
    key->has_public = true;
    key->has_private = true;
    return key.release();
}

// ---- KEM ---------------------------------------------------------------------------------------

struct KemContext {
    ProviderContext* provider = nullptr;
    const HybridKey* key = nullptr; // owned by the EVP_PKEY that the EVP_PKEY_CTX holds
};

void* kem_newctx(void* provctx) noexcept {
    return new (std::nothrow) KemContext{static_cast<ProviderContext*>(provctx), nullptr};
}

void kem_freectx(void* ctx) noexcept { delete static_cast<KemContext*>(ctx); }

void* kem_dupctx(void* ctx) noexcept {
    return new (std::nothrow) KemContext{*static_cast<const KemContext*>(ctx)};
}

int kem_encapsulate_init(void* ctx, void* provkey, const OSSL_PARAM*) noexcept {
    const auto* key = static_cast<const HybridKey*>(provkey);
    static_cast<KemContext*>(ctx)->key = key;
    return key != nullptr && key->has_public ? 1 : 0;
}

int kem_decapsulate_init(void* ctx, void* provkey, const OSSL_PARAM*) noexcept {
    const auto* key = static_cast<const HybridKey*>(provkey);
    static_cast<KemContext*>(ctx)->key = key;
    return key != nullptr && key->has_private ? 1 : 0;
}

/// Writes the server's share to `out` and the shared secret to `secret`. With `out` null, only
/// reports the two sizes.
int kem_encapsulate(void* ctx, unsigned char* out, std::size_t* outlen, unsigned char* secret,
                    std::size_t* secretlen) noexcept {
    const auto* kem = static_cast<const KemContext*>(ctx);
    if (outlen == nullptr || secretlen == nullptr)
        return 0;
    if (out == nullptr) {
        *outlen = CIPHERTEXT_SIZE;
        *secretlen = SHARED_SECRET_SIZE;
        return 1;
    }
    if (*outlen < CIPHERTEXT_SIZE || secret == nullptr || *secretlen < SHARED_SECRET_SIZE ||
        kem->key == nullptr)
        return 0;

    const std::span<std::uint8_t, CIPHERTEXT_SIZE> share{out, CIPHERTEXT_SIZE};
    SecretBytes<SHARED_SECRET_SIZE> shared;
    const auto shared_span = std::span{shared.value};
    SecretBytes<ml_kem768::SEED_SIZE> message;
    SecretBytes<X25519_SIZE> ephemeral_private;
    if (!random_secret(*kem->provider, message.value) ||
        !random_secret(*kem->provider, ephemeral_private.value) ||
        !ml_kem768::encapsulate(kem->key->ml_kem_public(), message.value,
                                share.first<ml_kem768::CIPHERTEXT_SIZE>(),
                                shared_span.first<ml_kem768::SHARED_SECRET_SIZE>()))
        return 0;
    const ossl::PkeyPtr ephemeral = x25519_private_key(*kem->provider, ephemeral_private.value);
    if (!ephemeral || !x25519_public_key(ephemeral.get(), share.last<X25519_SIZE>()) ||
        !x25519_shared_secret(*kem->provider, ephemeral.get(), kem->key->x25519_public(),
                              shared_span.last<X25519_SIZE>()))
        return 0;
    std::copy(shared.value.begin(), shared.value.end(), secret);
    *outlen = CIPHERTEXT_SIZE;
    *secretlen = SHARED_SECRET_SIZE;
    return 1;
}

/// Derives the shared secret from the server's share `in`. With `out` null, only reports its size.
int kem_decapsulate(void* ctx, unsigned char* out, std::size_t* outlen, const unsigned char* in,
                    std::size_t inlen) noexcept {
    const auto* kem = static_cast<const KemContext*>(ctx);
    if (outlen == nullptr)
        return 0;
    if (out == nullptr) {
        *outlen = SHARED_SECRET_SIZE;
        return 1;
    }
    if (*outlen < SHARED_SECRET_SIZE || in == nullptr || inlen != CIPHERTEXT_SIZE ||
        kem->key == nullptr || !kem->key->has_private)
        return 0;

    const std::span<const std::uint8_t, CIPHERTEXT_SIZE> share{in, CIPHERTEXT_SIZE};
    SecretBytes<SHARED_SECRET_SIZE> shared;
    const auto shared_span = std::span{shared.value};
    ml_kem768::decapsulate(kem->key->ml_kem_private.value,
                           share.first<ml_kem768::CIPHERTEXT_SIZE>(),
                           shared_span.first<ml_kem768::SHARED_SECRET_SIZE>());
    const ossl::PkeyPtr own = x25519_private_key(*kem->provider, kem->key->x25519_private.value);
    if (!own || !x25519_shared_secret(*kem->provider, own.get(), share.last<X25519_SIZE>(),
                                      shared_span.last<X25519_SIZE>()))
        return 0;
    std::copy(shared.value.begin(), shared.value.end(), out);
    *outlen = SHARED_SECRET_SIZE;
    return 1;
}

// ---- provider ----------------------------------------------------------------------------------

template <class Function> OSSL_DISPATCH entry(int id, Function* function) noexcept {
    return {id, reinterpret_cast<void (*)()>(function)};
}

const OSSL_DISPATCH KEYMGMT_FUNCTIONS[] = {
    entry(OSSL_FUNC_KEYMGMT_NEW, key_new),
    entry(OSSL_FUNC_KEYMGMT_FREE, key_free),
    entry(OSSL_FUNC_KEYMGMT_HAS, key_has),
    entry(OSSL_FUNC_KEYMGMT_DUP, key_dup),
    entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, key_get_params),
    entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, key_gettable_params),
    entry(OSSL_FUNC_KEYMGMT_SET_PARAMS, key_set_params),
    entry(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, key_settable_params),
    entry(OSSL_FUNC_KEYMGMT_GEN_INIT, gen_init),
    entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, gen_set_params),
    entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, gen_settable_params),
    entry(OSSL_FUNC_KEYMGMT_GEN, gen),
    entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, gen_cleanup),
    {0, nullptr},
};

const OSSL_DISPATCH KEM_FUNCTIONS[] = {
    entry(OSSL_FUNC_KEM_NEWCTX, kem_newctx),
    entry(OSSL_FUNC_KEM_FREECTX, kem_freectx),
    entry(OSSL_FUNC_KEM_DUPCTX, kem_dupctx),
    entry(OSSL_FUNC_KEM_ENCAPSULATE_INIT, kem_encapsulate_init),
    entry(OSSL_FUNC_KEM_ENCAPSULATE, kem_encapsulate),
    entry(OSSL_FUNC_KEM_DECAPSULATE_INIT, kem_decapsulate_init),
    entry(OSSL_FUNC_KEM_DECAPSULATE, kem_decapsulate),
    {0, nullptr},
};

const OSSL_ALGORITHM KEYMGMT_ALGORITHMS[] = {
    {HYBRID_GROUP_NAME, ALGORITHM_PROPERTIES, KEYMGMT_FUNCTIONS, "X25519 with ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM KEM_ALGORITHMS[] = {
    {HYBRID_GROUP_NAME, ALGORITHM_PROPERTIES, KEM_FUNCTIONS, "X25519 with ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* query_operation(void*, int operation_id, int* no_store) noexcept {
    *no_store = 0;
    switch (operation_id) {
    case OSSL_OP_KEYMGMT:
        return KEYMGMT_ALGORITHMS;
    case OSSL_OP_KEM:
        return KEM_ALGORITHMS;
    default:
        return nullptr;
    }
}

/// Announces the group to libssl. The values are passed by pointer and read during the call.
int get_capabilities(void*, const char* capability, OSSL_CALLBACK* callback, void* arg) noexcept {
    if (std::strcmp(capability, "TLS-GROUP") != 0)
        return 1;                                      // nothing else to offer
    char* name = const_cast<char*>(HYBRID_GROUP_NAME); // OSSL_PARAM only reads it
    unsigned int group_id = HYBRID_GROUP_ID;
    unsigned int security_bits = SECURITY_BITS;
    unsigned int is_kem = 1;
    int min_tls = TLS1_3_VERSION;
    int max_tls = 0;   // no maximum
    int min_dtls = -1; // not for DTLS
    int max_dtls = -1;
    const OSSL_PARAM group[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, name, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, name, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, name, 0),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &group_id),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &security_bits),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &min_dtls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &max_dtls),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
        OSSL_PARAM_construct_end(),
    };
    return callback(group, arg);
}

void teardown(void* provctx) noexcept { delete static_cast<ProviderContext*>(provctx); }

const OSSL_DISPATCH PROVIDER_FUNCTIONS[] = {
    entry(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
    entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query_operation),
    entry(OSSL_FUNC_PROVIDER_GET_CAPABILITIES, get_capabilities),
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** provctx) noexcept {
    std::unique_ptr<ProviderContext> context{new (std::nothrow) ProviderContext{}};
    if (!context)
        return 0;
    context->libctx.reset(OSSL_LIB_CTX_new());
    if (!context->libctx)
        return 0;
    context->default_provider.reset(OSSL_PROVIDER_load(context->libctx.get(), "default"));
    if (!context->default_provider)
        return 0;
    *out = PROVIDER_FUNCTIONS;
    *provctx = context.release();
    return 1;
}

/// The reason of the newest OpenSSL error; clears the errors raised since the mark.
std::string take_openssl_reason() {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    std::string text = reason != nullptr ? reason : "unknown OpenSSL error";
    ERR_pop_to_mark();
    return text;
}

} // namespace

boost::system::result<HybridProviders, std::string> load_hybrid_provider(OSSL_LIB_CTX* libctx) {
    // Errors raised here are reported in the result, not left in the thread's queue where a
    // later SSL_get_error would find them.
    ERR_set_mark();
    // A second registration under the same name fails, and the first one stays usable.
    OSSL_PROVIDER_add_builtin(libctx, HYBRID_PROVIDER_NAME, provider_init);

    HybridProviders providers;
    providers.default_provider.reset(OSSL_PROVIDER_load(libctx, "default"));
    if (!providers.default_provider)
        return "cannot load OpenSSL's default provider: " + take_openssl_reason();
    providers.hybrid_provider.reset(OSSL_PROVIDER_load(libctx, HYBRID_PROVIDER_NAME));
    if (!providers.hybrid_provider)
        return "cannot load the X25519MLKEM768 provider: " + take_openssl_reason();
    ERR_pop_to_mark();
    return providers;
}

} // namespace quillmere::pqc
