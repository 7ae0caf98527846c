#pragma once
// The resource "settings": list.
#include "ResourceOptions.h"

namespace zl::abap::cli {

int cmd_settings(ParsedOptions& parsed);
int cmd_settings_list(const CommandOptions& options);

} // namespace zl::abap::cli
