#pragma once
// Comma-separated values as RFC 4180 writes them: fields in double quotes may
// hold commas, line breaks and doubled quotes.
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

// The next record, or nullopt at the end. Throws std::invalid_argument for an
// unterminated quoted field.
std::optional<std::vector<std::string>> readCsvRecord(std::istream& in);
// Skips a UTF-8 byte-order mark at the current position: spreadsheet programs
// write one before the header.
void skipUtf8ByteOrderMark(std::istream& in);
void writeCsvRecord(std::ostream& out, const std::vector<std::string>& fields);

} // namespace zl::platform::sapsim
