// Test-only helper for the cross-check against an independent implementation
// (tests/blackbox/pqc_crosscheck.test.mjs). Reads one command a line on standard input and
// answers one line on standard output; all byte strings are hex.
//
//   mlkem-keygen <d> <z>     -> <ek> <dk>            ML-KEM-768 key generation, final standard
//   mlkem-encaps <ek> <m>    -> <c> <K> | invalid    encapsulation after the key check
//   mlkem-decaps <dk> <c>    -> <K>
//   hybrid-encaps <share>    -> <reply> <secret> | invalid
//                               what a server with the provider answers to a client's share
//   hybrid-keygen            -> <share>              a client key pair, kept for hybrid-decaps
//   hybrid-decaps <reply>    -> <secret> | invalid
//
// Anything else is answered with "error".

#include "pqc/hybrid_provider.hpp"
#include "pqc/ml_kem768.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quillmere::pqc;
using Bytes = std::vector<unsigned char>;

struct LibCtxFree {
    void operator()(OSSL_LIB_CTX* ctx) const noexcept { OSSL_LIB_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* pkey) const noexcept { EVP_PKEY_free(pkey); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

std::optional<Bytes> from_hex(const std::string& hex) {
    if (hex.empty())
        return Bytes{};
    long length = 0;
    unsigned char* decoded = OPENSSL_hexstr2buf(hex.c_str(), &length);
    if (decoded == nullptr)
        return std::nullopt;
    Bytes out(decoded, decoded + length);
    OPENSSL_free(decoded);
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

template <std::size_t Size>
std::optional<std::span<const unsigned char, Size>> fixed(const std::optional<Bytes>& bytes) {
    if (!bytes || bytes->size() != Size)
        return std::nullopt;
    return std::span<const unsigned char, Size>{bytes->data(), Size};
}

class Tool {
  public:
    Tool() : libctx_{OSSL_LIB_CTX_new()} {
        auto loaded = load_hybrid_provider(libctx_.get());
        if (loaded)
            providers_ = std::move(*loaded);
        else
            std::cerr << "pqc_vector_tool: " << loaded.error() << '\n';
    }

    [[nodiscard]] bool ready() const { return providers_.has_value(); }

    std::string answer(const std::string& line) {
        std::istringstream words{line};
        std::string command, first, second;
        words >> command >> first >> second;
        if (command == "mlkem-keygen")
            return mlkem_keygen(from_hex(first), from_hex(second));
        if (command == "mlkem-encaps")
            return mlkem_encaps(from_hex(first), from_hex(second));
        if (command == "mlkem-decaps")
            return mlkem_decaps(from_hex(first), from_hex(second));
        if (command == "hybrid-encaps")
            return hybrid_encaps(from_hex(first));
        if (command == "hybrid-keygen")
            return hybrid_keygen();
        if (command == "hybrid-decaps")
            return hybrid_decaps(from_hex(first));
        return "error";
    }

  private:
    static std::string mlkem_keygen(const std::optional<Bytes>& d, const std::optional<Bytes>& z) {
        const auto d_seed = fixed<ml_kem768::SEED_SIZE>(d);
        const auto z_seed = fixed<ml_kem768::SEED_SIZE>(z);
        if (!d_seed || !z_seed)
            return "error";
        Bytes ek(ml_kem768::ENCAPSULATION_KEY_SIZE), dk(ml_kem768::DECAPSULATION_KEY_SIZE);
        ml_kem768::generate_key_pair(
            *d_seed, *z_seed, std::span<unsigned char, ml_kem768::ENCAPSULATION_KEY_SIZE>{ek},
            std::span<unsigned char, ml_kem768::DECAPSULATION_KEY_SIZE>{dk});
        return to_hex(ek) + ' ' + to_hex(dk);
    }

    static std::string mlkem_encaps(const std::optional<Bytes>& ek, const std::optional<Bytes>& m) {
        const auto key = fixed<ml_kem768::ENCAPSULATION_KEY_SIZE>(ek);
        const auto message = fixed<ml_kem768::SEED_SIZE>(m);
        if (!key || !message)
            return "error";
        Bytes c(ml_kem768::CIPHERTEXT_SIZE), k(ml_kem768::SHARED_SECRET_SIZE);
        if (!ml_kem768::encapsulate(*key, *message,
                                    std::span<unsigned char, ml_kem768::CIPHERTEXT_SIZE>{c},
                                    ml_kem768::SharedSecretOut{k}))
            return "invalid";
        return to_hex(c) + ' ' + to_hex(k);
    }

    static std::string mlkem_decaps(const std::optional<Bytes>& dk, const std::optional<Bytes>& c) {
        const auto key = fixed<ml_kem768::DECAPSULATION_KEY_SIZE>(dk);
        const auto ciphertext = fixed<ml_kem768::CIPHERTEXT_SIZE>(c);
        if (!key || !ciphertext)
            return "error";
        Bytes k(ml_kem768::SHARED_SECRET_SIZE);
        ml_kem768::decapsulate(*key, *ciphertext, ml_kem768::SharedSecretOut{k});
        return to_hex(k);
    }

    PkeyPtr generate(int (*init)(EVP_PKEY_CTX*), int (*run)(EVP_PKEY_CTX*, EVP_PKEY**)) {
        const PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(libctx_.get(), HYBRID_GROUP_NAME, nullptr)};
        EVP_PKEY* pkey = nullptr;
        if (!ctx || init(ctx.get()) != 1 || run(ctx.get(), &pkey) != 1)
            return nullptr;
        return PkeyPtr{pkey};
    }

    std::string hybrid_encaps(const std::optional<Bytes>& share) {
        if (!share)
            return "error";
        const PkeyPtr peer = generate(EVP_PKEY_paramgen_init, EVP_PKEY_paramgen);
        if (!peer ||
            EVP_PKEY_set1_encoded_public_key(peer.get(), share->data(), share->size()) != 1)
            return "invalid";
        const PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(libctx_.get(), peer.get(), nullptr)};
        std::size_t reply_size = 0, secret_size = 0;
        if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), nullptr) != 1 ||
            EVP_PKEY_encapsulate(ctx.get(), nullptr, &reply_size, nullptr, &secret_size) != 1)
            return "error";
        Bytes reply(reply_size), secret(secret_size);
        if (EVP_PKEY_encapsulate(ctx.get(), reply.data(), &reply_size, secret.data(),
                                 &secret_size) != 1)
            return "error";
        return to_hex(reply) + ' ' + to_hex(secret);
    }

    std::string hybrid_keygen() {
        client_key_ = generate(EVP_PKEY_keygen_init, EVP_PKEY_keygen);
        unsigned char* share = nullptr;
        const std::size_t size =
            client_key_ ? EVP_PKEY_get1_encoded_public_key(client_key_.get(), &share) : 0;
        if (size == 0)
            return "error";
        const Bytes bytes(share, share + size);
        OPENSSL_free(share);
        return to_hex(bytes);
    }

    std::string hybrid_decaps(const std::optional<Bytes>& reply) {
        if (!reply || !client_key_)
            return "error";
        const PkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_pkey(libctx_.get(), client_key_.get(), nullptr)};
        Bytes secret(64);
        std::size_t size = secret.size();
        if (!ctx || EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
            EVP_PKEY_decapsulate(ctx.get(), secret.data(), &size, reply->data(), reply->size()) !=
                1)
            return "invalid";
        secret.resize(size);
        return to_hex(secret);
    }

    std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> libctx_;
    std::optional<HybridProviders> providers_; // after libctx_: unloaded before it is freed
    PkeyPtr client_key_;                       // last: freed while the providers are loaded
};

} // namespace

int main() {
    Tool tool;
    if (!tool.ready())
        return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << tool.answer(line) << std::endl; // the test waits for each answer
        ERR_clear_error();
    }
    return 0;
}
