#pragma once
// Stand-in for the few registry calls the agent makes. Keys of
// HKEY_LOCAL_MACHINE are folders under <ProgramData>/Corvanta/Zephlane/registry
// (a subkey path's "\" separators become folder levels); each value is a file
// "<value name>.value" holding its 4-byte type (little endian) and its data.
// Results are Win32 error codes, as the real calls return them.
#include "WinTypes.h"

#include <cstdint>
#include <filesystem>

struct RegistryKey;
using HKEY = RegistryKey*;
using LSTATUS = std::int32_t;
using REGSAM = DWORD;

// The predefined root; closing it does nothing.
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* keyClass, DWORD options,
                        REGSAM desired, void* securityAttributes, HKEY* result, DWORD* disposition);
LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD reserved, DWORD type, const std::uint8_t* data,
                       DWORD size);
// `size` in: room at `data` (may be null to ask for the size); out: the data's
// size. ERROR_MORE_DATA when the room is too small.
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, std::uint8_t* data,
                         DWORD* size);
// Deletes a key without subkeys, with its values.
LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM desired, DWORD reserved);
LSTATUS RegCloseKey(HKEY key);

namespace zl::platform {

// The folder that holds HKEY_LOCAL_MACHINE.
std::filesystem::path registryFolder();

} // namespace zl::platform
