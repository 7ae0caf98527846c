#include "sapsim/Csv.h"

#include <algorithm>
#include <stdexcept>

namespace zl::platform::sapsim {

std::optional<std::vector<std::string>> readCsvRecord(std::istream& in)
{
    if (in.peek() == std::char_traits<char>::eof())
        return std::nullopt;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (quoted) {
            if (c == '"') {
                if (in.peek() == '"')
                    fields.back().push_back(static_cast<char>(in.get()));
                else
                    quoted = false;
            } else {
                fields.back().push_back(static_cast<char>(c));
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            return fields;
        } else if (c != '\r') {
            fields.back().push_back(static_cast<char>(c));
        }
    }
    if (quoted)
        throw std::invalid_argument("CSV: quoted field not closed");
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
