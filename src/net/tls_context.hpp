#pragma once

#include <boost/system/result.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace quillmere::pqc {
struct HybridProviders;
}

namespace quillmere::net {

/// The key-exchange groups in the order the server lists them (SSL_CTX_set1_groups_list). Of the
/// key shares a client sends, OpenSSL 3.0 takes the first that is in this list; a client without
/// one is asked for X25519.
inline constexpr const char* TLS_GROUPS = "X25519:P-256:P-384:X25519MLKEM768";

/// TLS 1.3 only; suites AES-256-GCM, AES-128-GCM, ChaCha20-Poly1305 with the client's preference
/// deciding; groups X25519, P-256, P-384 and the hybrid X25519MLKEM768; no client authentication;
/// stateful resumption (256 cached sessions, two tickets per full handshake, no early data); ALPN
/// "h2" then "http/1.1" with the server's order deciding, and no_application_protocol for a client
/// that offers neither.
class TlsContext {
  public:
    /// Builds the configuration from a PEM chain (every certificate, in order) and a PEM text that
    /// holds exactly one private key. The error is a one-line description.
    [[nodiscard]] static boost::system::result<TlsContext, std::string>
    from_pem(std::string_view chain_pem, std::string_view key_pem);

    TlsContext(TlsContext&&) noexcept;
    TlsContext& operator=(TlsContext&&) noexcept;
    ~TlsContext();

    [[nodiscard]] boost::asio::ssl::context& native() const noexcept { return *context_; }

  private:
    TlsContext(std::unique_ptr<pqc::HybridProviders> providers,
               std::unique_ptr<boost::asio::ssl::context> context) noexcept;

    std::unique_ptr<pqc::HybridProviders> providers_; // outlives the context that uses them
    std::unique_ptr<boost::asio::ssl::context> context_;
};

} // namespace quillmere::net
