/*
 * Reads and writes comma-separated records. The reader takes one character at a time and keeps its
 * place in the current value as a state, so a quoted value can run over several lines while the
 * line count stays right. Malformed quoting ends in refuse(), which names line and value.
 * skipUtf8ByteOrderMark() has to run before the first next(), or the mark becomes part of the
 * first value.
 */
#include "sapsim/Csv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zl::platform::sapsim {

namespace {

[[noreturn]] void refuse(std::size_t line, std::size_t value, const std::string& problem)
{
    throw std::invalid_argument("line " + std::to_string(line) + ": value " + std::to_string(value) + " " + problem);
}

} // namespace

std::optional<std::vector<std::string>> CsvReader::next()
{
    constexpr int kEnd = std::char_traits<char>::eof();
    // Peeking first keeps a final line break from yielding an extra record; an empty line
    // elsewhere gives one empty value.
    if (in_.peek() == kEnd)
        return std::nullopt;
    recordLine_ = nextLine_;
    std::vector<std::string> fields(1);
    // Where the reader stands in the current value.
    enum class At { Start, Unquoted, Quoted, AfterQuote } at = At::Start;
    std::size_t quoteLine = 0;
    for (int c; (c = in_.get()) != kEnd;) {
        // Counted before the state is looked at, so breaks inside quotes count too.
        if (c == '\n')
            ++nextLine_;
        // Inside quotes commas and line ends are data. Of a doubled quote the second is taken from
        // the stream here, so "a""b" gives a"b.
        if (at == At::Quoted) {
            if (c != '"')
                fields.back().push_back(static_cast<char>(c));
            else if (in_.peek() == '"')
                fields.back().push_back(static_cast<char>(in_.get()));
            else
                at = At::AfterQuote;
        } else if (c == ',') {
            fields.emplace_back();
            at = At::Start;
        } else if (c == '\n') {
            return fields;
        } else if (c == '\r') {
            // dropped: line ends may be CR LF
        } else if (at == At::AfterQuote) {
            refuse(nextLine_, fields.size(), "has text after its closing quote");
        } else if (c == '"') {
            if (at == At::Unquoted)
                refuse(nextLine_, fields.size(), "holds a quote but does not begin with one");
            at = At::Quoted;
            // Kept because an unclosed quote shows only at the end of the input, when nextLine_
            // has moved on.
            quoteLine = nextLine_;
        } else {
            fields.back().push_back(static_cast<char>(c));
            at = At::Unquoted;
        }
    }
    if (at == At::Quoted)
        refuse(quoteLine, fields.size(), "opens a quote that is never closed");
    // Reached when the last record has no line break.
    return fields;
}

void skipUtf8ByteOrderMark(std::istream& in)
{
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    const auto start = in.tellg();
    char first[3] = {};
    in.read(first, 3);
    if (in.gcount() == 3 && std::equal(first, first + 3, kMark))
        return;
    // A read cut short by the end of the input sets the fail bit, and seekg does nothing until
    // that is cleared.
    in.clear();
    in.seekg(start);
}

void writeCsvRecord(std::ostream& out, const std::vector<std::string>& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out << ',';
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            out << f;
            continue;
        }
        out << '"';
        for (char c : f)
            out << (c == '"' ? "\"\"" : std::string(1, c));
        out << '"';
    }
    out << '\n';
}

} // namespace zl::platform::sapsim
