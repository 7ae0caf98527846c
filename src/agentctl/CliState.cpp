/*
 * Gives the process-wide command line state its one definition, initially empty.
 */
#include "CliState.h"

namespace zl::abap::cli {

std::filesystem::path configPath;
std::string resourceName;
std::string commandName;

} // namespace zl::abap::cli
