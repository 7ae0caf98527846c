#pragma once
// Bytes of one fixed-size field as the ABAP runtime holds them, and their text.
// Characters follow the code page (UTF-16LE, Latin-1 or EBCDIC 0120); integers
// and binary floats are little-endian; BCD is packed with the sign in the last
// nibble; decimal floats are DPD. STRING and XSTRING are not fixed-size and
// are kept by the data containers.
#include "sapsim/RfcTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zl::platform::sapsim {

enum class CharEncoding { Utf16le, Latin1, Ebcdic0120 };

// SAP code page number ("4103", "1100", "0120") to its encoding; throws
// std::invalid_argument for a code page the simulator does not speak.
CharEncoding encodingOfCodepage(std::string_view codepage);
unsigned bytesPerChar(CharEncoding encoding);

struct FieldSlot {
    RfcType type;
    unsigned length; // bytes
    unsigned decimals;
};

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

// The initial value: blanks, zero digits for NUM, DATE and TIME, zero numbers.
void initField(const FieldSlot& slot, Bytes bytes, CharEncoding encoding);

// Text of any fixed field: characters unchanged (trailing blanks kept),
// integers in decimal, BCD as a signed decimal with its decimal places, floats
// as "%.16E", decimal floats as decNumber writes them, bytes in upper-case hex.
std::wstring fieldToText(const FieldSlot& slot, ConstBytes bytes, CharEncoding encoding);

// Sets a field from text. Throws RfcFailure: conversion for text that is not a
// value of the kind, buffer-too-small when characters other than trailing
// blanks would be lost.
void fieldFromText(const FieldSlot& slot, Bytes bytes, std::wstring_view text, CharEncoding encoding);

// Integer kinds only (INT1, INT2, INT, INT8); other kinds go through text.
bool isIntegerKind(RfcType type);
std::int64_t fieldToInt(const FieldSlot& slot, ConstBytes bytes);
void fieldFromInt(const FieldSlot& slot, Bytes bytes, std::int64_t value);

// Building blocks, exposed for tests and the row encoder.
// Returns how many characters of `text` were written; the rest of the field is blank.
std::size_t encodeChars(std::wstring_view text, Bytes bytes, CharEncoding encoding);
std::wstring decodeChars(ConstBytes bytes, CharEncoding encoding);
void encodePacked(std::wstring_view text, Bytes bytes, unsigned decimals);
std::wstring decodePacked(ConstBytes bytes, unsigned decimals);
// EBCDIC 0120: characters that two bytes decode to ('[', ']', '|') are
// encoded with the lower byte (0x4A, 0x5A, 0x6A); characters without a byte
// become '#' (0x7B).
std::uint8_t ebcdicFromChar(char32_t c);
char32_t ebcdicToChar(std::uint8_t b);

} // namespace zl::platform::sapsim
