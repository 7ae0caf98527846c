#pragma once
// The bytes of config.toml as the parsers get them.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zl::abap::config {

// The whole file, read while holding the configuration lock shared. The file's
// identity is remembered for the writer (ConfigFileIdentity.h). Throws
// ConfigException for a missing file and for text that is not UTF-8 (naming line
// and column of the first bad byte), std::system_error when the lock or the read fails.
std::string readConfigTextShared(const std::filesystem::path& configPath);

// Throws ConfigException naming `source`, line and column (1-based, in characters)
// of the first byte that is not UTF-8.
void checkUtf8ConfigText(std::string_view text, const std::string& source);

} // namespace zl::abap::config
