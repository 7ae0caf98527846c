/*
 * Creates, removes and looks up one machine-wide registry key, and hands Win32 status codes back
 * to the caller instead of throwing. The calls that open, create or delete the key ask for the
 * 64-bit view, so a 32-bit process reaches the same key.
 */
#include "WindowsErrorReporting.h"

#include "win/Registry.h"

#include <cstdint>

namespace zl::abap::cli {

long installWindowsErrorReporting()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWatcherLocalDumpsKey, 0, KEY_WRITE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        const LSTATUS created =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWatcherLocalDumpsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        if (created != ERROR_SUCCESS)
            return created;
    }
    const DWORD fullDump = 2;
    // Lays the value out lowest byte first, as REG_DWORD expects: 2 becomes 02 00 00 00.
    const std::uint8_t data[4] = {fullDump & 0xFF, (fullDump >> 8) & 0xFF, (fullDump >> 16) & 0xFF,
                                  (fullDump >> 24) & 0xFF};
    const LSTATUS set = RegSetValueExW(key, L"DumpType", 0, REG_DWORD, data, sizeof data);
    RegCloseKey(key);
    return set;
}

long uninstallWindowsErrorReporting()
{
    const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kWatcherLocalDumpsKey, KEY_WOW64_64KEY, 0);
    if (deleted == ERROR_FILE_NOT_FOUND)
        return 0;
    return deleted;
}

bool watcherCrashDumpsInstalled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWatcherLocalDumpsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // With no data buffer the call only reports whether the value exists; its content is not
    // compared with 2.
    const LSTATUS queried = RegQueryValueExW(key, L"DumpType", nullptr, nullptr, nullptr, &size);
    RegCloseKey(key);
    return queried == ERROR_SUCCESS;
}

} // namespace zl::abap::cli
