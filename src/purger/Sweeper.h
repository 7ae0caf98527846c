#pragma once
// The sweeper program: reads the configuration and purges the agent's two log
// folders.

namespace zl::abap {

// The exit code of a purge that had to skip folders it could not read, or keep
// old files it could not delete.
inline constexpr int kSomeFoldersSkipped = 2;

// The whole run of main. Exit codes: 0 after a purge or the help text; 1 after a
// command-line error (two lines on standard error, no run time) or a failure that
// ended the run early (one line on standard error); kSomeFoldersSkipped after a
// purge of everything but what its warnings name.
int runSweeper(int argc, const char* const argv[]);

} // namespace zl::abap
