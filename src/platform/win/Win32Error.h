#pragma once
// The Win32 "last error" of the calling thread and the system's message table.
// Every failing POSIX call in the platform layers stores the Win32 code that
// matches its errno, so code above keeps one code space: an errno value is
// never looked up in the Win32 table (2, 5 and 13 mean different things).
#include "WinTypes.h"

#include <string>
#include <system_error>

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

namespace zl::platform {

// Codes with this bit set are application-defined (the Windows convention);
// errno values without a Win32 counterpart are carried as kErrnoCodeBase | errno.
constexpr DWORD kErrnoCodeBase = 0x20000000u;

DWORD win32ErrorFromErrno(int err) noexcept;
// Stores the Win32 code of `err` as the thread's last error.
void setLastErrorFromErrno(int err) noexcept;

// The system's English text for a Win32 code, ending with "\r\n" as
// FormatMessage gives it; a generic text for other system error codes
// (below 16000) and an empty string for codes the system has no text for.
std::wstring systemMessageText(DWORD code);

// std::error_category whose values are Win32 codes and whose messages are the
// system texts (without the line break).
const std::error_category& win32Category() noexcept;

} // namespace zl::platform
