#pragma once
// The resource "testexecution": the backend's test executions of a lab,
// listed, opened on the newest build, and closed.
#include "ResourceOptions.h"

namespace zl::abap::cli {

boost::program_options::options_description testExecutionOptions();

int cmd_testexecution(ParsedOptions& parsed);
int cmd_testexecution_list(const CommandOptions& options);
int cmd_testexecution_open(const CommandOptions& options);
int cmd_testexecution_close(const CommandOptions& options);

} // namespace zl::abap::cli
