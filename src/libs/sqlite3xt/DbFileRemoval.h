#pragma once
// Removing a database file with retries, as DropDb and DropDbFile do: another
// holder may keep the file for a while. The remover and the wait are
// replaceable so tests check the schedule without waiting.
#include "util/Sleeper.h"
#include "win/Bstr.h"

#include <chrono>
#include <functional>
#include <string>

namespace zl::abap::table {

// Removes `path` (UTF-8) unless a descriptor of this process refers to the
// file: Linux would unlink it under the open connections, which then write to
// a file nobody can open again. Returns 0, or the errno of the failure (EBUSY
// for a file held open here).
int removeUnlessOpenHere(const std::string& path);

// True when a descriptor of this process refers to the file at `path`.
bool isOpenInThisProcess(const std::string& path);

struct DbFileRemoval {
    static constexpr int kMaxTries = 20;
    static constexpr std::chrono::milliseconds kPause{1000};

    std::function<int(const std::string& path)> remove = removeUnlessOpenHere;
    util::Sleeper wait;
};

// Tries `removal.remove` up to kMaxTries times, each failed try followed by a
// pause; a file that is already gone ends the tries. After the last one:
// FileUtilException "... - Remove failed: <operation> <path>" with the errno
// of the last try.
void removeWithRetry(const _bstr_t& path, const wchar_t* operation, const DbFileRemoval& removal);

} // namespace zl::abap::table
