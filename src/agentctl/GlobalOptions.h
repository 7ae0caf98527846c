#pragma once
// The program's global options on a command line that a resource's own options
// share: before the resource word the global options are read by their short
// and long names; after it only by their long names, so that a resource's own
// short options (rfc's -c client and -l language, pipeline's -l lab id) reach
// its handler.
#include "ResourceOptions.h"

namespace zl::abap::cli {

// "help,h", "config,c", "log_level,l" and the positional resource, command and args.
const boost::program_options::options_description& globalOptions();

// The command line after the program name, parsed as described above. The
// tokens the global options do not take stay in command-line order for the
// handler (parseResourceOptions).
ParsedOptions parseGlobalCommandLine(int argc, char** argv);

} // namespace zl::abap::cli
