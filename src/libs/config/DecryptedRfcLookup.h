#pragma once
// SAP destinations with their user name and password decrypted, as the SAP
// layer logs on with them.
#include "ConfigModel.h"
#include "RfcLookup.h"

#include <span>
#include <string_view>

namespace zl::abap::config {

// The first destination named exactly `name`, secrets decrypted with `settings`.
// Throws ConfigException "Pipeline RFC not found: {}" when there is none.
DecryptedRfc getDecryptedRfc(std::string_view name, std::span<const rfc> destinations, const settings& settings);

// The destination whose code the pipeline tests ("qas" or "dev").
DecryptedRfc getDecryptedQasRfc(const pipeline& p, const G_Config& config);
// The pipeline's production destination.
DecryptedRfc getDecryptedPrdRfc(const pipeline& p, const G_Config& config);

} // namespace zl::abap::config
