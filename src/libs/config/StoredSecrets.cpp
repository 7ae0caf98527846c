#include "StoredSecrets.h"

#include "G_Config.h"
#include "crypto/CNGApi.h"
#include "crypto/CryptoExceptions.h"
#include "crypto/Utils.h"

#include <fmt/format.h>

namespace zl::abap::config {
namespace {

std::string_view hexDecodeErrorText(util::HexDecodeError error)
{
    switch (error) {
    case util::HexDecodeError::InvalidHexCharacter:
    case util::HexDecodeError::InvalidHexLength:
    case util::HexDecodeError::InvalidBufferLength: return util::hexDecodeErrorName(error);
    }
    return "Unknown HexDecodeError";
}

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
    const crypto::CNGProvider provider;
    const crypto::UnprotectedBlob blob = crypto::getUnprotectedBlob(s.key);
    const auto iv = util::hexDecode(s.iv);
    maybeThrowHexConversionExp(iv);
    const crypto::CNGKey key(provider, blob.bytes());
    const auto cipher = util::hexDecode(stored);
    maybeThrowHexConversionExp(cipher);
    const crypto::CNGVarBuf plain = key.decrypt(*iv, *cipher);
    return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

std::string decryptValue(const std::string& stored) { return decryptValue(stored, getG_Config().settings); }

} // namespace zl::abap::config
