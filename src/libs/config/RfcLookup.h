#pragma once
// Looking up SAP destinations of the configuration by name.
#include "ConfigModel.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap::config {

// A destination with its user name and password in plain text; owned by the caller.
struct DecryptedRfc {
    std::string name;
    std::string hostname;
    std::string sysnr;
    std::string client;
    std::string language;
    std::string username;
    std::string password;
    std::optional<std::string> router;
    bool cachedusage = false;
    std::optional<std::int32_t> maxretries;
    std::optional<std::chrono::seconds> retrieswait;

    bool operator==(const DecryptedRfc&) const = default;
};

// The first destination whose name equals `name` exactly (case matters).
// Throws ConfigException "Pipeline RFC not found: {}" when there is none.
const rfc& findRfc(std::string_view name, std::span<const rfc> destinations);

// Every member copied; user name and password replaced by the given plain texts.
DecryptedRfc withSecrets(const rfc& destination, std::string username, std::string password);

} // namespace zl::abap::config
