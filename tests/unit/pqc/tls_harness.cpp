/*
 * Runs TLS 1.3 handshakes in memory and records how they end, which groups and alerts were seen,
 * and the CPU time of each side. A caller makes one or two libraries, builds a server and a client
 * context on them, and passes both to run_handshake(). There the two connections take turns: one
 * side steps until it needs input, then transfer() carries its output to the other. Both
 * connections point to the same Handshake, which record_alerts() fills from inside OpenSSL's
 * calls.
 */
#include "tls_harness.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>

namespace quillmere::pqc::tls_harness {

namespace {

struct SslFree {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct X509Free {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// CPU time of this thread, not wall time, so waiting and other threads do not count.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Adds the thread CPU time spent in its scope to `total`.
class CpuTimer {
  public:
    explicit CpuTimer(double& total) : total_{total}, start_{thread_cpu_seconds()} {}
    CpuTimer(const CpuTimer&) = delete;
    CpuTimer& operator=(const CpuTimer&) = delete;
    // The time is added only when the scope ends, so `total` must outlive the timer and is not up
    // to date inside the scope.
    ~CpuTimer() { total_ += thread_cpu_seconds() - start_; }

  private:
    double& total_;
    double start_;
};

// OpenSSL calls this for many events on both connections; the two tests pick out alerts the server
// writes and alerts the client reads. A later alert overwrites an earlier one.
void record_alerts(const SSL* ssl, int where, int ret) {
    auto* handshake = static_cast<Handshake*>(SSL_get_app_data(ssl));
    if (handshake == nullptr)
        return;
    // `ret` holds the alert level in the high byte and the description in the low one: a fatal
    // handshake_failure is 2 * 256 + 40 = 552, and 552 & 0xff = 40.
    if ((where & SSL_CB_WRITE_ALERT) != 0 && SSL_is_server(ssl) != 0)
        handshake->alert_sent_by_server = ret & 0xff;
    if ((where & SSL_CB_READ_ALERT) != 0 && SSL_is_server(ssl) == 0)
        handshake->alert_read_by_client = ret & 0xff;
}

SslPtr new_connection(SSL_CTX* ctx, Handshake& handshake) {
    SslPtr ssl{SSL_new(ctx)};
    if (!ssl)
        return ssl;
    // One BIO is for reading and one for writing, so a side never reads back its own output. The
    // connection takes ownership of both.
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_app_data(ssl.get(), &handshake);
    SSL_set_info_callback(ssl.get(), record_alerts);
    return ssl;
}

/// One step of a side: true while the side still waits for bytes from its peer.
bool step(SSL* ssl, bool& done) {
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
        done = true;
        return false;
    }
    // An empty memory BIO shows up as WANT_READ. With other errors the result is false while
    // `done` stays false, which is how a failed side differs from a finished one.
    const int error = SSL_get_error(ssl, rc);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

void transfer(SSL* from, SSL* to, const Tamper& tamper) {
    BIO* out = SSL_get_wbio(from);
    std::vector<unsigned char> bytes(BIO_ctrl_pending(out));
    if (bytes.empty())
        return;
    BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    // The size is taken again for the write below, so `tamper` may also shorten or lengthen the
    // chunk.
    if (tamper)
        tamper(bytes);
    BIO_write(SSL_get_rbio(to), bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

Library make_library(bool with_hybrid_provider) {
    Library library{quillmere::ossl::LibCtxPtr{OSSL_LIB_CTX_new()}, std::nullopt};
    if (with_hybrid_provider && library.libctx) {
        auto providers = load_hybrid_provider(library.libctx.get());
        // If loading fails, `providers` stays empty and the library is still returned, so a caller
        // that needs the provider has to check for it.
        if (providers)
            library.providers = std::move(*providers);
    }
    return library;
}

SslCtxPtr make_server_context(OSSL_LIB_CTX* libctx, const char* groups) {
    SslCtxPtr ctx{SSL_CTX_new_ex(libctx, nullptr, TLS_server_method())};
    const quillmere::ossl::PkeyPtr key{EVP_PKEY_Q_keygen(libctx, nullptr, "EC", "P-256")};
    const std::unique_ptr<X509, X509Free> cert{X509_new_ex(libctx, nullptr)};
    if (!ctx || !key || !cert)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The chain stops at the first failure, and its order matters: the name is filled before it is
    // copied to the issuer, and signing comes after all fields are set, because the signature
    // covers them. The certificate is valid for 86400 seconds, one day, from now.
    const bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
                    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>("localhost"),
                                               -1, -1, 0) == 1 &&
                    X509_set_issuer_name(cert.get(), name) == 1 &&
                    X509_set_pubkey(cert.get(), key.get()) == 1 &&
                    X509_sign(cert.get(), key.get(), EVP_sha256()) > 0 &&
                    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) == 1 &&
                    SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1 &&
                    SSL_CTX_set1_groups_list(ctx.get(), groups) == 1;
    // The context holds its own references to the certificate and key, so the local handles may
    // free theirs.
    return ok ? std::move(ctx) : nullptr;
}

SslCtxPtr make_client_context(OSSL_LIB_CTX* libctx, const char* groups) {
    SslCtxPtr ctx{SSL_CTX_new_ex(libctx, nullptr, TLS_client_method())};
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        (groups != nullptr && SSL_CTX_set1_groups_list(ctx.get(), groups) != 1))
        return nullptr;
    return ctx;
}

Handshake run_handshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx, const Tamper& tamper) {
    // Declared before the connections, which keep a pointer to it, so that it is destroyed after
    // them.
    Handshake handshake;
    SslPtr client = new_connection(client_ctx, handshake);
    SslPtr server;
    {
        const CpuTimer timer{handshake.server_cpu_seconds};
        server = new_connection(server_ctx, handshake);
    }
    if (!client || !server)
        return handshake;
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());

    bool client_waits = true;
    bool server_waits = true;
    // A TLS 1.3 handshake takes two round trips, three with a HelloRetryRequest.
    for (int round = 0; round < 8 && (client_waits || server_waits); ++round) {
        if (client_waits) {
            const CpuTimer timer{handshake.client_cpu_seconds};
            client_waits = step(client.get(), handshake.client_done);
        }
        // The transfers run even when the side has just stopped, so a failing side's alert still
        // reaches its peer. They lie outside the timers, so copying and tampering are not
        // measured. A client that is already done is not stepped again and does not read a late
        // alert.
        transfer(client.get(), server.get(), tamper);
        if (server_waits) {
            const CpuTimer timer{handshake.server_cpu_seconds};
            server_waits = step(server.get(), handshake.server_done);
        }
        transfer(server.get(), client.get(), {});
        if (handshake.client_done && handshake.server_done)
            break;
    }
    // The groups are read before server.reset() below, which frees the connection they come from.
    handshake.server_group = static_cast<int>(SSL_get_negotiated_group(server.get()));
    handshake.client_group = static_cast<int>(SSL_get_negotiated_group(client.get()));
    if (const char* name = SSL_group_to_name(server.get(), handshake.server_group))
        handshake.server_group_name = name;
    {
        const CpuTimer timer{handshake.server_cpu_seconds};
        // Freed here rather than at the end of the function, so that the cost is counted in the
        // server's time.
        server.reset();
    }
    ERR_clear_error(); // a failed handshake leaves its reasons in this thread's queue
    return handshake;
}

} // namespace quillmere::pqc::tls_harness
