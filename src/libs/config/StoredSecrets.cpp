/*
 * Turns stored hex text into plain secrets and back. Both directions first return their input if
 * no key is configured, then build a ConfiguredCipher for that single call and drop it afterwards.
 * Hex errors of the IV and of the stored text go through the same check and so read alike.
 */
#include "StoredSecrets.h"

#include "G_Config.h"
#include "crypto/CNGApi.h"
#include "crypto/CryptoExceptions.h"
#include "crypto/KeyMaterial.h"
#include "crypto/Utils.h"

#include <fmt/format.h>

namespace zl::abap::config {
namespace {

std::string_view hexDecodeErrorText(util::HexDecodeError error)
{
    // Without a default label, a value outside the enumerators falls through to the text below.
    switch (error) {
    case util::HexDecodeError::InvalidHexCharacter:
    case util::HexDecodeError::InvalidHexLength:
    case util::HexDecodeError::InvalidBufferLength: return util::hexDecodeErrorName(error);
    }
    return "Unknown HexDecodeError";
}

std::vector<std::byte> decodeHex(std::string_view hex)
{
    auto bytes = util::hexDecode(hex);
    // Has to come before the dereference, which is undefined for a result holding an error.
    maybeThrowHexConversionExp(bytes);
    return std::move(*bytes);
}

// The installation key imported under the configured IV, in the order both
// directions take the steps: provider, key blob, IV, key import.
struct ConfiguredCipher {
    explicit ConfiguredCipher(const settings& s)
        : blob(crypto::getUnprotectedBlob(s.key)), iv(decodeHex(s.iv)), key(provider, blob.bytes())
    {
    }
    // Members are initialised in declaration order: key uses provider and blob, so it must stay
    // last. It is also destroyed first.
    const crypto::CNGProvider provider;
    const crypto::UnprotectedBlob blob;
    const std::vector<std::byte> iv;
    const crypto::CNGKey key;
};

} // namespace

void maybeThrowHexConversionExp(const std::expected<std::vector<std::byte>, util::HexDecodeError>& result)
{
    if (!result)
        throw crypto::HexConversionException(
            fmt::format("Error: Invalid hex string. Reason: '{}'", hexDecodeErrorText(result.error())));
}

std::string decryptValue(const std::string& stored, const settings& s)
{
    if (s.key.empty())
        return stored;
    const ConfiguredCipher cipher(s);
    const crypto::CNGVarBuf plain = cipher.key.decrypt(cipher.iv, decodeHex(stored));
    // Built from pointer and size, so zero bytes inside the plain text are kept.
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

std::string decryptValue(const std::string& stored) { return decryptValue(stored, getG_Config().settings); }

std::string encryptSecret(std::string_view plain, const settings& s)
{
    if (s.key.empty())
        return std::string(plain);
    const ConfiguredCipher cipher(s);
    return crypto::hexEncode(cipher.key.encrypt(cipher.iv, std::as_bytes(std::span(plain))));
}

} // namespace zl::abap::config
