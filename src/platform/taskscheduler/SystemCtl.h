#pragma once
// Runs the configured systemctl program with an argument vector (no shell).
#include <string>
#include <vector>

namespace zl::platform::tasks {

// The program's exit status; throws _com_error E_FAIL when it cannot be started
// or ends by a signal.
int runSystemctl(const std::string& program, const std::vector<std::string>& arguments);
// As runSystemctl, and a non-zero exit status throws _com_error E_FAIL.
void requireSystemctl(const std::string& program, const std::vector<std::string>& arguments);

} // namespace zl::platform::tasks
