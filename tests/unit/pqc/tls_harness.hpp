#pragma once

#include "net/tls_context.hpp"
#include "ossl/handle.hpp"
#include "pqc/hybrid_provider.hpp"

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// TLS 1.3 client and server in one thread, joined by memory BIOs, for tests and benchmarks.
namespace quillmere::pqc::tls_harness {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

/// A library context of its own, with or without the hybrid provider.
struct Library {
    quillmere::ossl::LibCtxPtr libctx;
    std::optional<HybridProviders> providers; // after libctx: unloaded before it is freed
};

[[nodiscard]] Library make_library(bool with_hybrid_provider);

/// A TLS 1.3-only server with a fresh self-signed P-256 certificate and the given groups list.
/// Null on failure.
[[nodiscard]] SslCtxPtr make_server_context(OSSL_LIB_CTX* libctx, const char* groups);
/// A TLS 1.3 client that does not verify the server. `groups` null: OpenSSL's default list.
[[nodiscard]] SslCtxPtr make_client_context(OSSL_LIB_CTX* libctx, const char* groups);

/// Called with each chunk of bytes on its way from the client to the server.
using Tamper = std::function<void(std::vector<unsigned char>&)>;

struct Handshake {
    bool client_done = false;
    bool server_done = false;
    int alert_sent_by_server = -1; // alert description, -1: none
    int alert_read_by_client = -1;
    int server_group = 0; // SSL_get_negotiated_group on each side
    int client_group = 0;
    std::string server_group_name; // SSL_group_to_name of server_group
    double server_cpu_seconds = 0; // thread CPU time in the server's SSL_new, handshake, SSL_free
    double client_cpu_seconds = 0;
};

/// Runs one full handshake between new connections of the two contexts.
[[nodiscard]] Handshake run_handshake(SSL_CTX* client, SSL_CTX* server, const Tamper& tamper = {});

} // namespace quillmere::pqc::tls_harness
