#pragma once
// Conversions between UTF-8 (std::string), wide text (std::wstring, the
// Windows interfaces' UTF-16) and _bstr_t. The ANSI code page is UTF-8.
#include "win/Bstr.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <fmt/xchar.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::util {

// Invalid input becomes U+FFFD; empty input gives an empty string.
std::string toUtf8(std::wstring_view text);
std::string toUtf8(const wchar_t* text, std::size_t length);
// A null pointer gives an empty string.
std::string toUtf8(const wchar_t* text);
// Null gives an empty string; otherwise the whole stored length.
std::string toUtf8(const _bstr_t& text);
std::wstring fromUtf8(std::string_view text);
// Offset of the first byte of `text` that is not well-formed UTF-8; none when the
// whole text is. Text that fails here cannot be stored in the configuration file.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// The agent's ANSI code page is UTF-8. Null pointers give empty strings.
std::string toAnsi(const std::wstring& text);
std::string toAnsi(const wchar_t* text);
std::wstring fromAnsi(const std::string& text);
std::wstring fromAnsi(const char* text);

// Explicit UTF-16 for boundaries whose bytes are UTF-16 (SAP fields, files).
std::u16string toUtf16(std::wstring_view text);
std::wstring fromUtf16(std::u16string_view text);

// Empty input gives an empty (not null) _bstr_t.
_bstr_t toBstr(std::string_view utf8);
// A null pointer gives a null _bstr_t; a zero length an empty one.
_bstr_t toBstr(const wchar_t* text, std::size_t length);
_bstr_t toBstr(const std::wstring& text);
// Throws std::invalid_argument for a null _bstr_t.
std::wstring toWString(const _bstr_t& text);
std::wstring toWStringOrEmpty(const _bstr_t& text);

_bstr_t bstrLeft(const _bstr_t& s, std::size_t n);
_bstr_t bstrLeft(const wchar_t* s, std::size_t n);
_bstr_t replaceChar(const _bstr_t& s, wchar_t from, wchar_t to);
_bstr_t replaceCharWithText(const _bstr_t& s, wchar_t ch, const wchar_t* text);
// The same on UTF-8 text: an ASCII `ch` never occurs inside a multi-byte sequence.
std::string replaceCharWithText(std::string_view s, char ch, std::string_view text);
void splitBstr(const _bstr_t& s, wchar_t separator, std::vector<_bstr_t>& parts, std::size_t minParts);
_bstr_t replaceControlChars(const _bstr_t& s);
// Upper case over all of Unicode; null gives null.
_bstr_t toUpperBstr(const _bstr_t& s);
// Wide-text form of the same upper-casing.
std::wstring toUpperWide(std::wstring_view s);
// The local time of `when` as "YYYY-MM-DD hh:mm:ss".
_bstr_t localTimeBstr(std::chrono::system_clock::time_point when);
_bstr_t currentLocalTimeBstr();

// FNV-1a over the UTF-16 code units up to the first NUL; null hashes to 0.
std::uint64_t hashBstr(const _bstr_t& s);

enum class HexDecodeError { InvalidHexCharacter = 0, InvalidHexLength = 1, InvalidBufferLength = 2 };
std::string_view hexDecodeErrorName(HexDecodeError error);
std::expected<std::vector<std::byte>, HexDecodeError> hexDecode(std::string_view hex);
// Two lower-case digits per byte, in byte order; what hexDecode reads back.
std::string hexEncode(std::span<const std::byte> bytes);

} // namespace zl::abap::util

// _bstr_t in wide format strings (standard string specs), and in narrow ones as UTF-8.
template <> struct fmt::formatter<_bstr_t, wchar_t> : fmt::formatter<std::wstring_view, wchar_t> {
    template <typename Ctx> auto format(const _bstr_t& s, Ctx& ctx) const
    {
        return fmt::formatter<std::wstring_view, wchar_t>::format(s.view(), ctx);
    }
};
template <> struct fmt::formatter<_bstr_t, char> : fmt::formatter<std::string_view, char> {
    template <typename Ctx> auto format(const _bstr_t& s, Ctx& ctx) const
    {
        return fmt::formatter<std::string_view, char>::format(zl::abap::util::toUtf8(s), ctx);
    }
};
