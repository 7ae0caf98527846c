#pragma once
// agentctl rfc phd: imports exported performance-history files as the usage
// data of a production destination.
#include "ResourceOptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::cli {

// Options "qas", "prd" and "dir"; 0, or 1 with the reason on standard error.
// Other failures are thrown to the resource handler.
int cmd_rfc_phd(const CommandOptions& options);

// Each item in single quotes, joined by `joiner`.
std::string joinQuoted(const std::vector<std::string>& items, std::string_view joiner);

} // namespace zl::abap::cli
