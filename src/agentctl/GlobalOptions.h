#pragma once
// The program's global options on a command line that a resource's own options
// share: before the resource word the global options are read by their short
// and long names. After it a short name that the resource declares is the
// resource's (rfc's -c client and -l language, pipeline's -l lab id); the
// others, and the long names, stay the program's.
#include "ResourceOptions.h"

#include <functional>
#include <span>
#include <string_view>

namespace zl::abap::cli {

// "help,h", "config,c", "log_level,l" and the positional resource, command and args.
const boost::program_options::options_description& globalOptions();

// The own options of the resource named by a word (empty for an unknown word).
using OwnOptionsLookup = std::function<boost::program_options::options_description(std::string_view resource)>;

// The command line after the program name, parsed as described above. The
// tokens the global options do not take stay in command-line order for the
// handler (parseResourceOptions).
ParsedOptions parseGlobalCommandLine(int argc, char** argv, const OwnOptionsLookup& ownOptions);

// A resource option given by a short name the program also has, to a command
// that does not read it, is a command-line error naming both meanings
// (boost::program_options::error): "-c is rfc's --client here; write --config
// for the configuration file". A resource's "help" means what the program's
// does and is never refused. Errors of the resource's own parse are left to
// its handler.
void refuseUnreadSharedShortOptions(const ParsedOptions& parsed, std::string_view resource,
                                    const boost::program_options::options_description& own,
                                    std::span<const OptionReaders> readers, std::string_view command);

} // namespace zl::abap::cli
