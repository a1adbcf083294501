#pragma once

#include <openssl/evp.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include <memory>

/// Owning handles for OpenSSL objects.
namespace quillmere::ossl {

/// Frees an OpenSSL object with its own free function.
template <auto Free> struct Freer {
    template <typename T> void operator()(T* object) const noexcept { Free(object); }
};

/// A unique_ptr that frees `T` with `Free`, e.g. Handle<BIO, BIO_free>.
template <typename T, auto Free> using Handle = std::unique_ptr<T, Freer<Free>>;

using BioPtr = Handle<BIO, BIO_free>;
using X509Ptr = Handle<X509, X509_free>;
using PkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using LibCtxPtr = Handle<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;

} // namespace quillmere::ossl
