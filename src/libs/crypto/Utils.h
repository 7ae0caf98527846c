#pragma once
// From the configured key text to the key bytes.
#include "ProtectedHexStr.h"
#include "UnprotectedBlob.h"

namespace zl::abap::crypto {

// Hex-decodes the protected blob and unprotects it in machine scope. Empty
// text gives an empty blob. Odd length: AgentException "Invalid database key
// representation: '{}'"; a pair that is not hex: std::runtime_error
// "from_hex - bad input"; a blob the machine cannot unprotect: CNGException.
UnprotectedBlob getUnprotectedBlob(const ProtectedHexStr& key);

} // namespace zl::abap::crypto
