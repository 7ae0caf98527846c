#pragma once
// Comma-separated values as RFC 4180 writes them: fields in double quotes may
// hold commas, line breaks and doubled quotes.
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

// Reads the records of a file one after the other, knowing the line each began on.
class CsvReader {
public:
    explicit CsvReader(std::istream& in) : in_(in) {}

    // The next record, or nullopt at the end. Throws std::invalid_argument naming
    // the line and value for a quote inside an unquoted value, text after a
    // closing quote and a quoted value never closed: read on, such a quote would
    // join the lines after it into one value.
    std::optional<std::vector<std::string>> next();

    // The line of the file the record last returned began on, from 1.
    std::size_t line() const { return recordLine_; }

private:
    std::istream& in_;
    std::size_t nextLine_ = 1;
    std::size_t recordLine_ = 0;
};

// Skips a UTF-8 byte-order mark at the current position: spreadsheet programs
// write one before the header.
void skipUtf8ByteOrderMark(std::istream& in);
void writeCsvRecord(std::ostream& out, const std::vector<std::string>& fields);

} // namespace zl::platform::sapsim
