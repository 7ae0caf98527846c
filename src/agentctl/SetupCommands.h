#pragma once
// The resource "setup": install, list, migrate, upgrade and uninstall.
#include "ResourceOptions.h"

#include <string_view>

namespace zl::abap::cli {

boost::program_options::options_description setupOptions();

int cmd_setup(ParsedOptions& parsed);

int cmd_setup_install(const CommandOptions& options);
// Writes the default configuration to configPath unless a file is there.
void install_default_config();
int cmd_setup_list(const CommandOptions& options);
int cmd_setup_migrate(const CommandOptions& options);
int cmd_setup_upgrade(const CommandOptions& options);
int cmd_setup_uninstall(const CommandOptions& options);

// Every task of the agent folder switched on or off: 0 also without the folder,
// 1 on a task-service failure (tasks already switched keep their state).
int enableScheduledTasks();
int disableScheduledTasks();

// The configuration a new installation starts from (TOML).
std::string defaultConfigText();

} // namespace zl::abap::cli
