#pragma once
// The resource "proxy": show and set the HTTP proxy through which the agent
// reaches the backend. The proxy password is never shown.
#include "ResourceOptions.h"
#include "config/ConfigModel.h"

#include <filesystem>

namespace zl::abap::cli {

boost::program_options::options_description proxyOptions();

int cmd_proxy(ParsedOptions& parsed);
// Replaces [proxy] in a copy of `config` and writes the copy to `configPath`.
int cmd_proxy_set(const CommandOptions& values, const std::filesystem::path& configPath,
                  const config::G_Config& config);
int cmd_proxy_list(const config::G_Config& config);

} // namespace zl::abap::cli
