#include "tls_context.hpp"

#include "ossl/error.hpp"
#include "ossl/handle.hpp"
#include "pqc/hybrid_provider.hpp"

#include <boost/asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace quillmere::net {

namespace {

namespace ssl = boost::asio::ssl;

constexpr const char* CIPHER_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr long SESSION_CACHE_SIZE = 256;
constexpr std::size_t TICKETS_PER_HANDSHAKE = 2;
/// ALPN protocols in wire form, in our order of preference.
constexpr unsigned char ALPN_PROTOCOLS[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr unsigned char SESSION_ID_CONTEXT[] = {'q', 'u', 'i', 'l', 'l', 'm', 'e', 'r', 'e'};

std::string failure(std::string_view what) {
    return ossl::failure_text("cannot build the TLS configuration", what);
}

ossl::BioPtr read_bio(std::string_view pem) {
    return ossl::BioPtr{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
}

/// Picks the first of our protocols that the client offers; a client that offers ALPN without
/// any of them gets the fatal no_application_protocol alert.
int select_alpn(SSL* /*ssl*/, const unsigned char** out, unsigned char* outlen,
                const unsigned char* in, unsigned int inlen, void* /*arg*/) {
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, ALPN_PROTOCOLS, sizeof ALPN_PROTOCOLS, in, inlen) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

TlsContext::TlsContext(std::unique_ptr<pqc::HybridProviders> providers,
                       std::unique_ptr<ssl::context> context) noexcept
    : providers_{std::move(providers)}, context_{std::move(context)} {}
TlsContext::TlsContext(TlsContext&&) noexcept = default;
TlsContext& TlsContext::operator=(TlsContext&&) noexcept = default;
TlsContext::~TlsContext() = default;

boost::system::result<TlsContext, std::string> TlsContext::from_pem(std::string_view chain_pem,
                                                                    std::string_view key_pem) {
    ERR_clear_error();
    std::vector<ossl::X509Ptr> chain;
    {
        auto bio = read_bio(chain_pem);
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
            chain.emplace_back(cert);
        ERR_clear_error(); // the end of the text
    }
    if (chain.empty())
        return failure("no certificate in the certificate text");

    ossl::PkeyPtr key;
    {
        auto bio = read_bio(key_pem);
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key)
            return failure("no private key in the key text");
        ossl::PkeyPtr second{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)};
        ERR_clear_error();
        if (second)
            return failure("more than one private key in the key text");
    }

    // The hybrid group's provider must be loaded before the context is made: libssl reads the
    // groups that providers offer when a context is created.
    auto providers = pqc::load_hybrid_provider(nullptr);
    if (!providers)
        return failure(providers.error());
    auto loaded = std::make_unique<pqc::HybridProviders>(std::move(*providers));

    std::unique_ptr<ssl::context> context;
    try {
        context = std::make_unique<ssl::context>(ssl::context::tls_server);
    } catch (const boost::system::system_error& error) {
        return failure(error.what());
    }
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_clear_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET); // stateful: sessions stay in our cache
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return failure("cannot restrict the protocol to TLS 1.3");
    if (SSL_CTX_set_ciphersuites(ctx, CIPHER_SUITES) != 1)
        return failure("cannot set the cipher suites");
    if (SSL_CTX_set1_groups_list(ctx, TLS_GROUPS) != 1)
        return failure("cannot set the key-exchange groups");
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, SESSION_CACHE_SIZE);
    if (SSL_CTX_set_num_tickets(ctx, TICKETS_PER_HANDSHAKE) != 1 ||
        SSL_CTX_set_max_early_data(ctx, 0) != 1 ||
        SSL_CTX_set_session_id_context(ctx, SESSION_ID_CONTEXT, sizeof SESSION_ID_CONTEXT) != 1)
        return failure("cannot set up session resumption");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);

    if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1)
        return failure("cannot use the certificate");
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1)
            return failure("cannot use the certificate chain");
    }
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return failure("the private key does not match the certificate");
    return TlsContext{std::move(loaded), std::move(context)};
}

} // namespace quillmere::net
