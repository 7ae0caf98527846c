/*
 * Compares the number with CP_UTF8 to choose between a fixed name and failure.
 */
#include "CodePage.h"

#include "Win32Error.h"

namespace zl::platform {

std::optional<std::string> codePageName(unsigned codePage)
{
    if (codePage == CP_UTF8)
        return "65001 (UTF-8)";
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
}

} // namespace zl::platform
