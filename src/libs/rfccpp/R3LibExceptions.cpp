#include "R3LibExceptions.h"

#include "util/TextConversion.h"

#include <fmt/xchar.h>
#include <string_view>

namespace zl::abap::rfccpp {
namespace {

// The error record's texts are fixed-size buffers; never read past them.
std::wstring_view boundedText(const SAP_UC* text, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return {text, n};
}

} // namespace

R3LibUserException::R3LibUserException(const char* message, std::source_location location)
    : R3LibException(util::fromUtf8(message ? message : ""), location)
{
}

std::wstring formatRfcError(RFC_RC rc, const wchar_t* where, const RFC_ERROR_INFO& info)
{
    return fmt::format(L"RFC error. rc='{}' group='{}' Description='{}' Key='{}' Message='{}'",
                       static_cast<int>(rc), static_cast<int>(info.group), where ? where : L"",
                       boundedText(info.key, std::size(info.key)),
                       boundedText(info.message, std::size(info.message)));
}

void throwRfcError(RFC_RC rc, const wchar_t* where, RFC_ERROR_INFO* info, std::source_location location)
{
    if (!info || info->group == OK)
        return;
    const std::wstring text = formatRfcError(rc, where, *info);
    switch (info->group) {
    case ABAP_APPLICATION_FAILURE:
        if (boundedText(info->key, std::size(info->key)) == L"LOCK_ERROR")
            throw R3LibLockException(text, location);
        throw R3LibUserException(text, location);
    case ABAP_RUNTIME_FAILURE:
        if (text.find(L"TIME_OUT") != std::wstring::npos)
            throw R3LibConnException(text, location);
        throw R3LibUserException(text, location);
    case LOGON_FAILURE:
    case EXTERNAL_RUNTIME_FAILURE:
    case EXTERNAL_APPLICATION_FAILURE:
    case EXTERNAL_AUTHORIZATION_FAILURE:
        throw R3LibUserException(text, location);
    case COMMUNICATION_FAILURE:
        throw R3LibConnException(text, location);
    default:
        throw R3LibException(text, location);
    }
}

} // namespace zl::abap::rfccpp
