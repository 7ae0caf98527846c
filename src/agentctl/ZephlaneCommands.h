#pragma once
// The resource "zephlane": the backend token, listed, tested and set.
#include "ResourceOptions.h"

#include <string_view>

namespace zl::abap::config {
struct G_Config;
}

namespace zl::abap::cli {

boost::program_options::options_description zephlaneOptions();

int cmd_zephlane(ParsedOptions& parsed);
int cmd_zephlane_list(const CommandOptions& options);
int cmd_zephlane_test(const CommandOptions& options);
int cmd_zephlane_set(const CommandOptions& options);

// 0 when the backend accepts `config`'s token, 1 otherwise; `indent` leads
// every line about the result.
int test_zephlane_connection(const config::G_Config& config, std::string_view indent);

} // namespace zl::abap::cli
