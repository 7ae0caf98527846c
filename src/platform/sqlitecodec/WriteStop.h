#pragma once
// A process can be told, through its environment, to stop itself right after a
// chosen write of a chosen database file. Tests use it to catch a program at
// that moment (a re-keying halfway, a command in its database pass) instead of
// polling for it, which a busy machine makes miss.
//
//   ZL_SQLITE_STOP_AT_WRITE=<STOP|KILL>:<n>:<path>
//   ZL_SQLITE_STOP_AT_WRITE=<STOP|KILL>:header<n>:<path>
//
// After the n-th write (counted from 1 over the whole process) that reaches the
// database file at <path>, or the n-th write of its header page (page 1), the
// process raises SIGSTOP or SIGKILL. <path> is the absolute path as SQLite
// opens it. Unset, it costs one getenv per opened file.
#include <optional>
#include <string_view>

namespace zl::platform::sqlitecodec {

inline constexpr const char* kStopAtWriteVariable = "ZL_SQLITE_STOP_AT_WRITE";

struct WriteStop {
    int signal = 0;
    unsigned long afterWrite = 0;
    bool headerWritesOnly = false;
};

// The stop the environment arms for the database file `path`, if any.
std::optional<WriteStop> armedWriteStop(std::string_view path);

// Counts one write of the armed file at `offset`; raises the signal after the chosen one.
void countArmedWrite(const WriteStop& stop, long long offset);

} // namespace zl::platform::sqlitecodec
