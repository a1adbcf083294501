#pragma once

#include <boost/system/result.hpp>
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

/// The TLS 1.3 hybrid key-exchange group X25519MLKEM768 (codepoint 0x11EC), which OpenSSL 3.0
/// lacks, added through a provider of our own.
///
/// How to use it when building the server's TLS configuration:
///
///     auto providers = quillmere::pqc::load_hybrid_provider(libctx); // nullptr: default context
///     if (!providers)
///         return providers.error();                 // one-line description, OpenSSL's reason
///     SSL_CTX* ctx = SSL_CTX_new_ex(libctx, nullptr, TLS_server_method());
///     SSL_CTX_set1_groups_list(ctx, "X25519:X25519MLKEM768"); // the group by its name
///     // keep `providers` alive for as long as `ctx` (and any SSL made from it) is used
///
/// The provider must be loaded before the SSL_CTX is created: libssl reads the list of groups
/// that providers offer when a context is made. Loading happens in code (no configuration file)
/// and also loads OpenSSL's "default" provider into the same library context, because explicitly
/// loading any provider stops OpenSSL from loading "default" on its own. A Boost.Asio
/// ssl::context made after the call (it uses the default library context) sees the group too.
namespace quillmere::pqc {

/// The group's name for SSL_CTX_set1_groups_list, and what SSL_group_to_name reports.
inline constexpr const char* HYBRID_GROUP_NAME = "X25519MLKEM768";
/// The group's TLS codepoint. SSL_get_negotiated_group reports it as 0x1000000 | 0x11EC, the form
/// libssl gives every group that a provider adds.
inline constexpr std::uint16_t HYBRID_GROUP_ID = 0x11EC;
/// The name under which the provider is registered in each library context.
inline constexpr const char* HYBRID_PROVIDER_NAME = "quillmere-hybrid-kem";

struct ProviderUnloader {
    void operator()(OSSL_PROVIDER* provider) const noexcept;
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderUnloader>;

/// Both providers loaded into one library context. Destroying it unloads them: destroy it after
/// every SSL_CTX that uses them, and before the library context itself is freed.
struct HybridProviders {
    ProviderHandle default_provider;
    ProviderHandle hybrid_provider;
};

/// Registers the provider with `libctx` (nullptr: OpenSSL's default library context) and loads it
/// beside "default". Safe to call again for the same context. The error is a one-line
/// description that can be printed.
[[nodiscard]] boost::system::result<HybridProviders, std::string>
load_hybrid_provider(OSSL_LIB_CTX* libctx);

} // namespace quillmere::pqc
