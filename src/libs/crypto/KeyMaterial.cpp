/*
 * Makes the AES key and the IV as hex text. A random secret becomes a key, whose exported blob is
 * protected before it is encoded; the IV is random bytes encoded directly. A failing platform call
 * throws, so the caller gets a complete text or none.
 */
#include "KeyMaterial.h"

#include <gsl/narrow>
#include <spdlog/spdlog.h>

namespace zl::abap::crypto {

namespace pf = zl::platform;

namespace {

// The secret the AES key is generated from; the platform takes the leading
// bytes its key size needs.
constexpr std::uint32_t kKeySecretSize = 512;

} // namespace

CNGVarBuf randomBytes(std::uint32_t n)
{
    const CNGProvider provider(pf::BCRYPT_RNG_ALGORITHM);
    CNGVarBuf bytes(n);
    const pf::NTSTATUS status = pf::BCryptGenRandom(provider.handle(), bytes.bytes(), n, 0);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    return bytes;
}

std::string hexEncode(const CNGVarBuf& bytes) { return util::hexEncode(bytes.span()); }

std::string createProtectedKey()
{
    spdlog::debug("Create symmetric key");
    const CNGProvider provider(pf::BCRYPT_AES_ALGORITHM);
    std::string hex;
    {
        // The inner scope destroys the secret, the key and the plain blob before success is
        // logged; their buffers are zeroed then, and just the protected form leaves as hex.
        const CNGVarBuf secret = randomBytes(kKeySecretSize);
        const CNGKey key = CNGKey::generate(provider, secret.span());
        const CNGVarBuf blob = key.exportOpaqueBlob();
        CNGVarBuf protectedBlob;
        Protect(blob, protectedBlob);
        hex = hexEncode(protectedBlob);
    }
    spdlog::debug("Created symmetric key");
    return hex;
}

std::string createIv()
{
    spdlog::debug("Create IV");
    const CNGProvider provider(pf::BCRYPT_AES_ALGORITHM);
    // For AES this is 16, which gives 32 hex digits.
    const auto blockLength = gsl::narrow<std::uint32_t>(provider.getULongProperty(pf::BCRYPT_BLOCK_LENGTH));
    std::string hex = hexEncode(randomBytes(blockLength));
    spdlog::debug("Created IV");
    return hex;
}

} // namespace zl::abap::crypto
