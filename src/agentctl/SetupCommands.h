#pragma once
// The resource "setup": install, list and migrate.
#include "ResourceOptions.h"

#include <string_view>

namespace zl::abap::cli {

int cmd_setup(ParsedOptions& parsed);

int cmd_setup_install(const CommandOptions& options);
// Writes the default configuration to configPath unless a file is there.
void install_default_config();
int cmd_setup_list(const CommandOptions& options);
int cmd_setup_migrate(const CommandOptions& options);

// The configuration a new installation starts from (TOML).
std::string defaultConfigText();

} // namespace zl::abap::cli
