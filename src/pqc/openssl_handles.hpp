#pragma once

#include <openssl/evp.h>
#include <openssl/types.h>

#include <memory>

/// Owning handles for the OpenSSL objects that this folder, its tests and its tools create.
namespace quillmere::pqc {

struct LibCtxFree {
    void operator()(OSSL_LIB_CTX* ctx) const noexcept { OSSL_LIB_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* pkey) const noexcept { EVP_PKEY_free(pkey); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, LibCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

} // namespace quillmere::pqc
