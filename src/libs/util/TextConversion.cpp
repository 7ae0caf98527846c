/*
 * Converts text between UTF-8, wide strings and _bstr_t, and offers the small string edits and hex
 * coding the agent builds on them. The encoding work itself is left to the platform functions; the
 * code here adds length checks and decides what null and empty input give. Functions that build a
 * new _bstr_t from edited text first work on a view or wide copy and then go through makeBstr, the
 * one place that allocates. Apart from a locale created once, no state is kept.
 */
#include "TextConversion.h"

#include "win/ComError.h"
#include "win/Unicode.h"

#include <clocale>
#include <ctime>
#include <cwctype>
#include <gsl/narrow>
#include <locale.h>
#include <stdexcept>

namespace zl::abap::util {
namespace {

// Lengths the Windows conversion calls accept (32-bit signed counts).
void checkConversionLength(std::size_t n)
{
    if (n > 2147483647u)
        std::terminate(); // contract violation: no text the agent handles is this long
}

// Copies exactly `length` characters, so embedded NULs survive, and length 0 gives an empty string
// that is not null. A failed allocation is thrown as _com_error.
_bstr_t makeBstr(const wchar_t* data, std::size_t length)
{
    BSTR b = SysAllocStringLen(data, gsl::narrow<std::uint32_t>(length));
    if (!b)
        _com_issue_error(E_OUTOFMEMORY);
    // false hands the allocated string over without a second copy; the _bstr_t frees it.
    return _bstr_t(b, false);
}

locale_t utf8Locale()
{
    // Created on the first call, safely across threads, and kept for the life of the process.
    // Where "C.UTF-8" is not available, upper-casing is limited to what the "C" locale knows.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

} // namespace

std::string toUtf8(std::wstring_view text)
{
    checkConversionLength(text.size());
    return platform::wideToUtf8(text);
}

std::string toUtf8(const wchar_t* text, std::size_t length)
{
    // Length 0 is answered before the pointer is used, so it may be null then.
    return length == 0 ? std::string{} : toUtf8(std::wstring_view{text, length});
}

std::string toUtf8(const wchar_t* text) { return text ? toUtf8(std::wstring_view{text}) : std::string{}; }

std::string toUtf8(const _bstr_t& text) { return toUtf8(text.view()); }

std::wstring fromUtf8(std::string_view text)
{
    checkConversionLength(text.size());
    return platform::utf8ToWide(text);
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) { return platform::firstInvalidUtf8(text); }

// Unlike toUtf8, a length that does not fit an int throws gsl::narrowing_error instead of ending
// the process.
std::string toAnsi(const std::wstring& text)
{
    (void)gsl::narrow<int>(text.size());
    return platform::wideToUtf8(text);
}

std::string toAnsi(const wchar_t* text) { return text ? toAnsi(std::wstring{text}) : std::string{}; }

std::wstring fromAnsi(const std::string& text)
{
    (void)gsl::narrow<int>(text.size());
    return platform::utf8ToWide(text);
}

std::wstring fromAnsi(const char* text) { return text ? fromAnsi(std::string{text}) : std::wstring{}; }

std::u16string toUtf16(std::wstring_view text) { return platform::wideToUtf16(text); }
std::wstring fromUtf16(std::u16string_view text) { return platform::utf16ToWide(text); }

// The narrowing check comes first, so oversized text throws here before the check in fromUtf8
// could terminate.
_bstr_t toBstr(std::string_view utf8)
{
    (void)gsl::narrow<int>(utf8.size());
    const std::wstring wide = fromUtf8(utf8);
    return makeBstr(wide.data(), wide.size());
}

_bstr_t toBstr(const wchar_t* text, std::size_t length)
{
    if (!text)
        return {};
    return makeBstr(text, length);
}

_bstr_t toBstr(const std::wstring& text) { return makeBstr(text.data(), text.size()); }

std::wstring toWString(const _bstr_t& text)
{
    // Only null is refused; an empty string that is not null converts to an empty result.
    if (!text)
        throw std::invalid_argument("Cannot convert null _bstr_t to std::wstring");
    return std::wstring{text.view()};
}

std::wstring toWStringOrEmpty(const _bstr_t& text) { return std::wstring{text.view()}; }

_bstr_t bstrLeft(const _bstr_t& s, std::size_t n)
{
    // Also covers null, whose length is 0: it is returned as null and GetBSTR is not reached.
    if (n >= s.length())
        return s;
    return makeBstr(s.GetBSTR(), n);
}

_bstr_t bstrLeft(const wchar_t* s, std::size_t n)
{
    // Measures up to the first NUL, so `s` must not be null. Asking for 5 characters of "abc"
    // gives 3.
    const std::wstring_view whole{s};
    return makeBstr(s, std::min(n, whole.size()));
}

_bstr_t replaceChar(const _bstr_t& s, wchar_t from, wchar_t to)
{
    std::wstring text{s.view()};
    for (auto& c : text)
        if (c == from)
            c = to;
    return makeBstr(text.data(), text.size());
}

namespace {

// One pass over the source: inserted text is not searched again, so replacing "a" by "aa" in
// "banana" ends with "baanaanaa". An empty replacement removes the character.
template <typename Char>
std::basic_string<Char> replaced(std::basic_string_view<Char> s, Char ch, std::basic_string_view<Char> replacement)
{
    std::basic_string<Char> out;
    out.reserve(s.size());
    for (Char c : s) {
        if (c == ch)
            out.append(replacement);
        else
            out.push_back(c);
    }
    return out;
}

} // namespace

_bstr_t replaceCharWithText(const _bstr_t& s, wchar_t ch, const wchar_t* text)
{
    const std::wstring out = replaced(s.view(), ch, std::wstring_view{text ? text : L""});
    return makeBstr(out.data(), out.size());
}

std::string replaceCharWithText(std::string_view s, char ch, std::string_view text)
{
    return replaced(s, ch, text);
}

// Appends to `parts` without clearing it, and minParts counts entries already there. "a,,b" split
// at the comma gives "a", "" and "b"; with minParts 5 and an empty list, two empty strings follow.
void splitBstr(const _bstr_t& s, wchar_t separator, std::vector<_bstr_t>& parts, std::size_t minParts)
{
    const std::wstring_view text = s.view();
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(separator, start)) != std::wstring_view::npos; start = pos + 1)
        parts.push_back(makeBstr(text.data() + start, pos - start));
    parts.push_back(makeBstr(text.data() + start, text.size() - start));
    while (parts.size() < minParts)
        parts.push_back(makeBstr(L"", 0));
}

_bstr_t replaceControlChars(const _bstr_t& s)
{
    // Returns null and empty input unchanged, which also keeps a null pointer away from the
    // wstring constructor below.
    if (s.length() == 0)
        return s;
    std::wstring text{s.GetBSTR()}; // up to the first NUL
    for (auto& c : text)
        if (c >= 0x01 && c <= 0x1F && c != L'\t' && c != L'\n' && c != L'\r')
            c = L'#';
    return makeBstr(text.data(), text.size());
}

// Maps one character to one character, so the length stays the same and a letter whose capital
// form is two letters is not expanded.
std::wstring toUpperWide(std::wstring_view s)
{
    std::wstring text{s};
    for (auto& c : text)
        c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8Locale()));
    return text;
}

_bstr_t toUpperBstr(const _bstr_t& s)
{
    if (!s)
        return s;
    const std::wstring upper = toUpperWide(s.view());
    return makeBstr(upper.data(), upper.size());
}

_bstr_t localTimeBstr(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    wchar_t buf[32];
    // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026-12.
    std::swprintf(buf, 32, L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return _bstr_t(buf);
}

_bstr_t currentLocalTimeBstr() { return localTimeBstr(std::chrono::system_clock::now()); }

std::uint64_t hashBstr(const _bstr_t& s) { return std::hash<_bstr_t>{}(s); }

std::string_view hexDecodeErrorName(HexDecodeError error)
{
    switch (error) {
    case HexDecodeError::InvalidHexCharacter: return "InvalidHexCharacter";
    case HexDecodeError::InvalidHexLength: return "InvalidHexLength";
    case HexDecodeError::InvalidBufferLength: return "InvalidBufferLength";
    }
    // Reached only for a value cast from outside the enumeration.
    return "Unknown";
}

std::expected<std::vector<std::byte>, HexDecodeError> hexDecode(std::string_view hex)
{
    // An even length makes hex[i + 1] valid in the loop. Empty input passes and gives no bytes; an
    // odd length is reported even if a bad character is present too.
    if (hex.size() % 2 != 0)
        return std::unexpected(HexDecodeError::InvalidHexLength);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::byte> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::unexpected(HexDecodeError::InvalidHexCharacter);
        // "4F" gives 4 and 15, joined as 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<std::byte>(hi << 4 | lo));
    }
    return bytes;
}

std::string hexEncode(std::span<const std::byte> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto value = std::to_integer<unsigned>(bytes[i]);
        // The high half comes first: 79 gives 4 and 15, written as "4f".
        hex[2 * i] = kDigits[value >> 4];
        hex[2 * i + 1] = kDigits[value & 0xf];
    }
    return hex;
}

} // namespace zl::abap::util
