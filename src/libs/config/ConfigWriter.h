#pragma once
// Writing config.toml: commands copy the model, change the copy and write the
// whole file with writeConfig(toToml(copy), configPath).
#include "ConfigDocument.h"
#include "ConfigModel.h"

#include <filesystem>

namespace zl::abap::config {

// The whole model as an ordered document: sections in the model's order, keys in
// a fixed order, unset optional members left out, empty strings kept. Never fails.
ConfigDocument toToml(const G_Config& config);

// Replaces the file under the exclusive configuration lock (waiting as long as it
// takes). Nothing is touched when the document cannot be formatted (a value that
// is not UTF-8), when the text does not read back as the document, or when the
// file changed since this process read it (ConfigException); a failed write or
// rename (std::system_error) leaves the old file as it was.
void writeConfig(const ConfigDocument& document, const std::filesystem::path& configPath);

// writeConfig for a caller that already holds the exclusive configuration lock.
void replaceConfigFile(const ConfigDocument& document, const std::filesystem::path& configPath);

// The file read (shared lock) and converted strictly; the process configuration
// (getG_Config) is not touched. The reader's errors propagate unchanged.
G_Config loadConfig(const std::filesystem::path& configPath);

} // namespace zl::abap::config
