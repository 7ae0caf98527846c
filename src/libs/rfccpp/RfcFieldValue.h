#pragma once
// Text of one field of a table row as SAP delivers it, by the field's ABAP
// internal type. The partner flags come from the connection: two bytes per
// character, and code page 0120 (EBCDIC).
#include "rfccpp/MetadataRow.h"
#include "win/Bstr.h"

#include <cstdint>
#include <string>

namespace zl::abap::rfccpp {

// Fails with R3LibException when the field lies outside the row's
// `rowLength` bytes or its length does not fit its type. A type without a
// rule gives the "UNKNOWN TYPE. ..." text instead of failing.
_bstr_t getRfcFieldValue(const std::uint8_t* row, std::int64_t rowLength, const MetadataRow& field,
                         bool unicodePartner, bool ebcdicPartner);

// The value for key comparisons: a lone blank becomes empty, and dates and
// times keep only their digits (YYYYMMDD, HHMMSS).
_bstr_t getRfcKeyValue(const std::uint8_t* row, std::int64_t rowLength, const MetadataRow& field,
                       bool unicodePartner, bool ebcdicPartner);

// A packed decimal number (sign in the last nibble, 0xD negative) with
// `decimals` places: "-1.23", "0.50", "0", "0.00". Fails with
// "RFC BCD length is out of bounds" for fewer than 1 or more than 19 bytes
// (18 with decimal places), and with "RFC BCD decimals are out of bounds"
// when `decimals` is negative or exceeds the number's digits.
std::wstring getRfcBcdValue(const std::uint8_t* bytes, std::int64_t length, std::int64_t decimals);

// YYYYMMDD to YYYY-MM-DD; anything but eight digits forming a calendar date gives "".
std::string formatDatsValue(const std::string& text);
// HHMMSS to HH:MM:SS; anything but six digits gives "".
std::string formatTimsValue(const std::string& text);

} // namespace zl::abap::rfccpp
