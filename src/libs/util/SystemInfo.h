#pragma once
// Facts about the machine and the process for diagnostics, and Win32 error
// codes turned into text or exceptions.
#include "win/WinTypes.h"

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zl::abap::util {

// Throws Win32Exception: "<text> -- <system message of code, with its line
// break> err=<code> (0x<code in lower-case hex>)".
[[noreturn]] void RaiseWin32Error(unsigned long code, const wchar_t* text);
// Raises the thread's last Win32 error with `text` when it is not zero.
void raiseLastWin32Error(const wchar_t* text);

// The system's text of a Win32 code, with its trailing line break; empty when
// the system has none.
std::wstring formatSystemMessage(unsigned long code);
std::wstring formatLastError();

// The variable's value, or "Env variable '<name>' is not set", or
// "Failed to get environment variable '<name>': <C runtime text>".
std::expected<std::string, std::string> getEnvVariable(const char* name);

// The C and C++ runtime libraries loaded in the process with their file
// versions ("6.0.30.0"): pairs of library name and version text.
std::vector<std::pair<std::string, std::string>> getLoadedRuntimes();

// "<code page name> (<number>)"; throws Win32Exception when it cannot be described.
std::string getAnsiCodePageInfo();

// "{:.2f} GB ({} bytes)" of the installed physical memory, or the system
// message of the failure.
std::string getTotalMemoryText();
std::string formatTotalMemoryText(unsigned long long bytes);

// The local host's addresses (all families, then IPv4 ones), each listed once;
// empty when the host name does not resolve.
std::vector<std::string> getIpAddresses();

enum class AddressFamily { Any, IPv4 };
// The addresses of the local host name for a family; empty when it does not resolve.
using HostAddressResolver = std::function<std::vector<std::string>(AddressFamily)>;
// getIpAddresses over the given resolver.
std::vector<std::string> getIpAddresses(const HostAddressResolver& resolve);

// Whether the system signals low memory (the process-wide notification
// shared with ILogger::checkForAbort); a failed query is "not low".
bool isLowMemorySignalled();
// Throws LowMemoryException when the system signals low memory.
void checkLowMemory();

} // namespace zl::abap::util
