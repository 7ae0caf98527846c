/*
 * Sets SIGPIPE to ignored for the whole process, a setting that programs started through exec
 * inherit.
 */
#include "ProcessSignals.h"

#include <csignal>

namespace zl::abap::util {

void ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace zl::abap::util
