#pragma once
// Text of character fields as a partner delivers them: EBCDIC 0120, UTF-16LE
// (two bytes per character) or single bytes.
#include <cstdint>
#include <span>
#include <string>

namespace zl::abap::rfccpp {

using FieldBytes = std::span<const std::uint8_t>;

// The character of an EBCDIC 0120 byte.
wchar_t ebcdicChar(std::uint8_t byte);

// CHAR, NUMC, DATS, TIMS and the like: trailing blanks go (one EBCDIC
// character always stays), a UTF-16 text ends at its first NUL, and single
// bytes that are control characters become '#'.
std::wstring charFieldText(FieldBytes field, bool unicodePartner, bool ebcdicPartner);
// LCHR and VARC: NUL characters become '#', trailing blanks go, the first
// character always stays.
std::wstring longCharFieldText(FieldBytes field, bool unicodePartner, bool ebcdicPartner);

} // namespace zl::abap::rfccpp
