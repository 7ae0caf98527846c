#pragma once
// Creating the installation's key material: random bytes, the machine-protected
// AES key and the IV that setup stores in [settings], and their hex text.
#include "CNGApi.h"
#include "util/TextConversion.h"

#include <cstdint>
#include <string>

namespace zl::abap::crypto {

// `n` bytes from the system's random number generator.
CNGVarBuf randomBytes(std::uint32_t n);

// Two lower-case hex digits per byte, in byte order.
using util::hexEncode;
std::string hexEncode(const CNGVarBuf& bytes);

// A new AES key, exported as an opaque blob and protected in machine scope:
// the hex text for [settings] "key". Logs at debug level on the default logger.
std::string createProtectedKey();

// One block of random bytes for AES-CBC: the hex text for [settings] "iv".
std::string createIv();

} // namespace zl::abap::crypto
