#pragma once
// The `backendsim` program: serves the backend stand-in until SIGINT or SIGTERM.
#include <iosfwd>
#include <string>
#include <vector>

namespace zl::platform::backendsim {

// `args` without the program name. Prints one ready line on `out` once the port
// is bound ("backendsim ready port=<port>"). Returns the exit
// code: 0 after a stop signal or --help, 1 failure, 2 usage error.
int runBackendsim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zl::platform::backendsim
