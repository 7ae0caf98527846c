#pragma once
// Secrets stored in the configuration: hex text of AES-CBC/PKCS#7 ciphertext
// under the installation key and the configured IV (one IV for every value).
#include "ConfigModel.h"
#include "util/TextConversion.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::config {

// The plain text of a stored secret; `stored` unchanged when no key is
// configured. Bad hex: crypto::HexConversionException; a key, IV or ciphertext
// the cipher refuses: crypto::CNGException; key text problems: those of
// crypto::getUnprotectedBlob.
std::string decryptValue(const std::string& stored, const settings& s);
// The same with the settings of the published configuration.
std::string decryptValue(const std::string& stored);

// The text to store for `plain`, the inverse of decryptValue: lower-case hex,
// empty for an empty secret, `plain` unchanged when no key is configured (the
// IV is not read then). Errors as for decryptValue.
std::string encryptSecret(std::string_view plain, const settings& s);

// Throws crypto::HexConversionException "Error: Invalid hex string. Reason: '{}'"
// naming the error; does nothing for a value.
void maybeThrowHexConversionExp(const std::expected<std::vector<std::byte>, util::HexDecodeError>& result);

} // namespace zl::abap::config
