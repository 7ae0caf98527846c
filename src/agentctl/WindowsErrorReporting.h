#pragma once
// Full crash dumps of watcher, kept by Windows Error Reporting.
#include <string>

namespace zl::abap::cli {

inline constexpr const wchar_t* kWatcherLocalDumpsKey = L"SOFTWARE\\Microsoft\\Windows\\Windows Error "
                                                        L"Reporting\\LocalDumps\\watcher.exe";

// Opens (or creates) the key and sets "DumpType" = 2. Returns the failing
// call's Win32 error, 0 on success.
long installWindowsErrorReporting();

} // namespace zl::abap::cli
