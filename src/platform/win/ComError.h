#pragma once
#include "WinTypes.h"

#include <exception>
#include <string>

// The COM error object that _bstr_t and the COM helpers throw.
class _com_error : public std::exception {
public:
    explicit _com_error(HRESULT hr) noexcept : hr_(hr) {}
    HRESULT Error() const noexcept { return hr_; }
    // Text of the HRESULT, as the system describes it.
    std::wstring ErrorMessage() const;
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT hr_;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
