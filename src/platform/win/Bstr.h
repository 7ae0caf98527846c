#pragma once
// The COM string types the SAP boundary and the table layer are written
// against: BSTR (length-prefixed wide buffer) and _bstr_t (a shared,
// reference-counted owner of one BSTR). A null _bstr_t (no buffer) and an
// empty one (a zero-length buffer) are different values.
#include "WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using BSTR = wchar_t*;
using OLECHAR = wchar_t;

// Allocates a BSTR of `len` characters copied from `s` (zero-filled when `s`
// is null). Returns null only when memory is exhausted.
BSTR SysAllocStringLen(const wchar_t* s, std::uint32_t len);
// Null for a null `s`.
BSTR SysAllocString(const wchar_t* s);
void SysFreeString(BSTR s);
// Characters of a BSTR, embedded NULs included; 0 for null.
std::uint32_t SysStringLen(BSTR s);

class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const _bstr_t& other) noexcept;
    _bstr_t(_bstr_t&& other) noexcept;
    // A null pointer gives a null _bstr_t.
    _bstr_t(const wchar_t* s);
    // UTF-8 text (the agent's ANSI code page); a null pointer gives null.
    _bstr_t(const char* s);
    // Takes ownership of `s` when `copy` is false.
    _bstr_t(BSTR s, bool copy);
    ~_bstr_t();

    _bstr_t& operator=(const _bstr_t& other) noexcept;
    _bstr_t& operator=(_bstr_t&& other) noexcept;
    _bstr_t& operator=(const wchar_t* s);
    _bstr_t& operator=(const char* s);

    _bstr_t& operator+=(const _bstr_t& other);
    friend _bstr_t operator+(const _bstr_t& a, const _bstr_t& b);
    friend _bstr_t operator+(const wchar_t* a, const _bstr_t& b);

    // The shared buffer; null for a null _bstr_t. Empty ones give a non-null "".
    operator const wchar_t*() const noexcept;
    operator wchar_t*() const noexcept;
    BSTR GetBSTR() const noexcept;
    // Characters in the buffer, embedded NULs included.
    unsigned int length() const noexcept;
    bool operator!() const noexcept { return GetBSTR() == nullptr; }

    // A new BSTR the caller owns (a copy of the buffer).
    BSTR copy() const;
    // Replaces the contents with `s`, taking ownership.
    void Attach(BSTR s);
    // Gives up the buffer; the _bstr_t becomes null.
    BSTR Detach();

    // Ordinal comparison over the stored length; null sorts before empty.
    int compare(const _bstr_t& other) const noexcept;
    bool operator==(const _bstr_t& other) const noexcept { return compare(other) == 0; }
    auto operator<=>(const _bstr_t& other) const noexcept { return compare(other) <=> 0; }
    bool operator==(const wchar_t* s) const;

    std::wstring_view view() const noexcept { return {GetBSTR() ? GetBSTR() : L"", length()}; }

private:
    struct Data;
    explicit _bstr_t(Data* data) noexcept : data_(data) {}
    void release() noexcept;
    Data* data_ = nullptr;
};

// Hash over the characters as UTF-16 code units (FNV-1a), shared with the
// table layer's name maps; see util::hashBstr.
namespace std {
template <> struct hash<_bstr_t> {
    size_t operator()(const _bstr_t& s) const noexcept;
};
}
