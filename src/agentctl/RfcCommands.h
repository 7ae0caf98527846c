#pragma once
// The resource "rfc": SAP destinations of the configuration, listed, tested
// end to end and (re)defined.
#include "ResourceOptions.h"

#include <string_view>

namespace zl::abap::config {
struct G_Config;
struct rfc;
} // namespace zl::abap::config

namespace zl::abap::cli {

// rfc's own options, and the commands that read those whose short names the
// program has too.
boost::program_options::options_description rfcOptions();
std::span<const OptionReaders> rfcSharedShortReaders();

int cmd_rfc(ParsedOptions& parsed);

int cmd_rfc_list(const CommandOptions& options);
int cmd_rfc_test(const CommandOptions& options);
int cmd_rfc_set(const CommandOptions& options);

// The report for the first destination named exactly `name`;
// std::invalid_argument "RFC not found: {}" when there is none.
int test_rfc_by_name(std::string_view name, const config::G_Config& config);

// Logs on and runs the check sections; 0 when every counted one passed.
// Decryption failures and non-RFC logon failures leave as exceptions.
int test_rfc_destination(const config::rfc& destination, const config::G_Config& config);

} // namespace zl::abap::cli
