#pragma once
// The whole run of watcher's main: command line, configuration, instance locks,
// one action, exit code. Needs the main logger installed (MainLogger.h).
//
// Exit codes: 0 help, version or a successful action; 1 a configuration below
// version 2, a lock that cannot be set up, an unknown action word, any exception
// caught here, or a failed action; 10 the (action, pipeline) lock is held; 11 the
// other build action of the pipeline runs; -1 an action that caught an exception
// itself (a Linux parent sees 255).
namespace zl::abap {

int runWatcher(int argc, const char* const argv[]);

} // namespace zl::abap
