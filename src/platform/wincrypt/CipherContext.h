#pragma once
// An OpenSSL cipher context that frees itself.
#include <memory>
#include <openssl/evp.h>

namespace zl::platform {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

} // namespace zl::platform
