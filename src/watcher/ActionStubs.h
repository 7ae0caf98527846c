#pragma once
// Until an action is built, its entry point only says so in its own log.
#include <string_view>

namespace zl::abap {

// Creates the action's logger, logs the configuration warnings and an error
// naming the action, and returns 1.
int reportActionNotBuilt(std::string_view action, std::string_view pipeline, std::string_view component);

} // namespace zl::abap
