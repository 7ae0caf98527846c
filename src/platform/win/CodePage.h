#pragma once
// The active (ANSI) code page. Our programs declare UTF-8 as their code page,
// so it is UTF-8 whatever the locale says.
#include "WinTypes.h"

#include <optional>
#include <string>

constexpr unsigned CP_UTF8 = 65001;

inline unsigned GetACP() noexcept { return CP_UTF8; }

namespace zl::platform {

// The name the system gives a code page ("65001 (UTF-8)"); empty with
// ERROR_INVALID_PARAMETER as the last error for code pages we do not know.
std::optional<std::string> codePageName(unsigned codePage);

} // namespace zl::platform
