#pragma once

#include <boost/system/result.hpp>

#include <string>

namespace quillmere {

/// A certificate and its private key as PEM texts; they never leave the process.
struct TlsPem {
    std::string certificate; ///< "CERTIFICATE"
    std::string private_key; ///< PKCS#8, "PRIVATE KEY"
};

/// The fixed common name of the self-signed certificate.
inline constexpr const char* CERTIFICATE_COMMON_NAME = "Quillmere local server";

/// A fresh self-signed ECDSA P-256 certificate for localhost and 127.0.0.1: v3, serial from the
/// SHA-256 of the public point, valid 1975 to 4096, one non-critical subjectAltName extension.
/// The error is a one-line description.
[[nodiscard]] boost::system::result<TlsPem, std::string> generate_tls_pem();

} // namespace quillmere
