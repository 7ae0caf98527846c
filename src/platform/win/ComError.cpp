/*
 * Turns an HRESULT into text in three stages: a fixed table of common codes, then the system's
 * text for a wrapped Win32 code, then a hexadecimal fallback.
 */
#include "ComError.h"

#include "Win32Error.h"

#include <cstdio>

std::wstring _com_error::ErrorMessage() const
{
    switch (hr_) {
    case E_OUTOFMEMORY: return L"Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG: return L"The parameter is incorrect.";
    case E_ACCESSDENIED: return L"Access is denied.";
    case E_FAIL: return L"Unspecified error";
    case E_NOTIMPL: return L"Not implemented";
    case E_NOINTERFACE: return L"No such interface supported";
    case E_POINTER: return L"Invalid pointer";
    case E_UNEXPECTED: return L"Catastrophic failure";
    default: break;
    }
    // A Win32 code wrapped as an HRESULT reads as the system's text for that code.
    constexpr unsigned kFacilityWin32 = 7;
    const auto bits = static_cast<unsigned>(hr_);
    // The upper half must be exactly 0x8007, the failure bit plus facility 7; for 0x80070002 the
    // low half, 2, is looked up.
    if ((bits & 0xFFFF0000u) == (0x80000000u | (kFacilityWin32 << 16))) {
        std::wstring text = zl::platform::systemMessageText(bits & 0xFFFFu);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
            text.pop_back();
        // An empty text, or one of line breaks alone, falls through to the hexadecimal form.
        if (!text.empty())
            return text;
    }
    wchar_t buf[48];
    std::swprintf(buf, 48, L"Unknown error 0x%08X", static_cast<unsigned>(hr_));
    return buf;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }
