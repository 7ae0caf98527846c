#pragma once
// The resource "security": decrypt the configuration and the local databases.
#include "ResourceOptions.h"
#include "config/ConfigModel.h"

namespace zl::abap::cli {

boost::program_options::options_description securityOptions();

int cmd_security(ParsedOptions& parsed);
int cmd_security_decrypt(const CommandOptions& options, const config::G_Config& config);

} // namespace zl::abap::cli
