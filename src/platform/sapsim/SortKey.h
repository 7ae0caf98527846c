#pragma once
// Order-preserving text forms of key values. Rows are stored under the
// concatenation of their key fields' sort keys, so the image's plain byte
// order is the order the table-data modules deliver and compare in:
// character-like fields by code point with blank padding (NUMC normalised
// to its zero-padded digits), numbers by value, RAW by its bytes.
#include "sapsim/Dictionary.h"

#include <optional>
#include <string>
#include <string_view>

namespace zl::platform::sapsim {

// Numbers compare by value for these type letters (INT1/2/4/8, packed, floats).
bool isNumericInttype(wchar_t inttype);

// The sort key of one value (UTF-8 text as stored in the image) of `field`.
// Character-like values are padded with blanks to the field's length; every
// other key form is prefix-free, so concatenated keys order field by field.
std::string sortKeyOf(const DictField& field, std::string_view text);

// Whether a sort key of `field` has the width stored keys have (a literal
// longer than its character field has not).
bool hasFieldWidth(const DictField& field, std::string_view key);

// Compares two sort keys of one field (or two concatenations) as ABAP
// compares character fields: the shorter is padded with blanks. <0, 0, >0.
int compareSortKeys(std::string_view a, std::string_view b);

// The order-preserving form of a decimal number ("-1.5", "12", "1.2E+03";
// blank, "" and "-" are zero); nullopt for text that is no number.
std::optional<std::string> decimalSortKey(std::string_view number);

} // namespace zl::platform::sapsim
