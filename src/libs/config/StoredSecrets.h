#pragma once
// Reading secrets stored in the configuration: hex text of AES-CBC/PKCS#7
// ciphertext under the installation key and the configured IV.
#include "ConfigModel.h"
#include "util/TextConversion.h"

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace zl::abap::config {

// The plain text of a stored secret; `stored` unchanged when no key is
// configured. Bad hex: crypto::HexConversionException; a key, IV or ciphertext
// the cipher refuses: crypto::CNGException; key text problems: those of
// crypto::getUnprotectedBlob.
std::string decryptValue(const std::string& stored, const settings& s);
// The same with the settings of the published configuration.
std::string decryptValue(const std::string& stored);

// Throws crypto::HexConversionException "Error: Invalid hex string. Reason: '{}'"
// naming the error; does nothing for a value.
void maybeThrowHexConversionExp(const std::expected<std::vector<std::byte>, util::HexDecodeError>& result);

} // namespace zl::abap::config
