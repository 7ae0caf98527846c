#pragma once
// Full crash dumps of watcher, kept by Windows Error Reporting.
#include <string>

namespace zl::abap::cli {

inline constexpr const wchar_t* kWatcherLocalDumpsKey = L"SOFTWARE\\Microsoft\\Windows\\Windows Error "
                                                        L"Reporting\\LocalDumps\\watcher.exe";

// Opens (or creates) the key and sets "DumpType" = 2. Returns the failing
// call's Win32 error, 0 on success.
long installWindowsErrorReporting();

// Deletes the key; a missing key is no error. Returns the call's Win32 error.
long uninstallWindowsErrorReporting();

// Whether the key holds "DumpType": watcher's crashes are meant to leave a dump.
bool watcherCrashDumpsInstalled();

} // namespace zl::abap::cli
