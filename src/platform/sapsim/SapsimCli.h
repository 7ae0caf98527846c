#pragma once
// The `sapsim` command line: creates and fills system images and reads them back.
#include <iosfwd>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

// `args` without the program name. Returns the exit code: 0 success, 1
// failure (message on `err`), 2 usage error.
int runSapsim(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace zl::platform::sapsim
