/*
 * Reads a delimited text file record by record after turning it into a temporary UTF-16LE copy.
 * The constructor detects the source encoding, makes the copy and settles its byte order;
 * nextRecord() then pulls characters through nextCharacter() and nextUnit() and hands each
 * finished line to splitDelimitedLine(). One pushed-back character and the ended_ flag carry state
 * between those calls. The destructor removes the copy together with its private folder.
 */
#include "WideCsvReader.h"

#include "FileEncoding.h"
#include "TextConversion.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>
#include <unistd.h>

namespace zl::abap::util {

namespace fs = std::filesystem;

namespace {

std::string utcMillisecondText()
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{now - days};
    return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}_{:03d}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// A folder of our own (0700) keeps another account from planting a link
// under the name we are about to write through.
fs::path createPrivateFile(const fs::path& source)
{
    std::string folderPattern = (fs::temp_directory_path() / "zl-phd-XXXXXX").string();
    if (::mkdtemp(folderPattern.data()) == nullptr)
        throw std::runtime_error(fmt::format("Cannot create a temporary folder: {}", std::strerror(errno)));
    const std::string extension = source.has_extension() ? source.extension().string() : ".txt";
    // mkstemps needs the six X directly before a suffix whose length it is told: list.csv gives a
    // name ending in _XXXXXX.csv with a suffix of 4.
    std::string filePattern =
        (fs::path(folderPattern) / fmt::format("{}_{}_XXXXXX{}", source.filename().string(), utcMillisecondText(),
                                               extension))
            .string();
    const int fd = ::mkstemps(filePattern.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        // Saved first, since rmdir() may overwrite errno.
        const int error = errno;
        ::rmdir(folderPattern.c_str());
        throw std::runtime_error(fmt::format("Cannot create a temporary file: {}", std::strerror(error)));
    }
    ::close(fd);
    return filePattern;
}

bool isSurrogateHigh(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isSurrogateLow(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::string detectFileEncoding(const fs::path& source)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw std::runtime_error("Unknown file encoding");
    std::array<unsigned char, 3> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // A file shorter than the mark just yields a smaller count, so the count guards each
    // comparison.
    const auto got = in.gcount();
    if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return "UTF-16LE";
    if (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return "UTF-16BE";
    if (got == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return "UTF-8";
    // Also the answer for an empty file and for UTF-8 text without a mark.
    return "ASCII";
}

void removeConvertedCopy(const fs::path& converted) noexcept
{
    if (converted.empty())
        return;
    std::error_code ignored;
    fs::remove(converted, ignored);
    // Removes the folder only if it is empty, so the file has to go first. The path must be one
    // made by createPrivateFile(), as its parent is removed too.
    fs::remove(converted.parent_path(), ignored);
}

void convertToUtf16le(const fs::path& source, fs::path& converted)
{
    const std::string encoding = detectFileEncoding(source);
    const fs::path target = createPrivateFile(source);
    try {
        convertFileEncoding({source, target, encoding, "UTF-16LE", true});
    } catch (const std::runtime_error& error) {
        removeConvertedCopy(target);
        throw std::runtime_error(error.what());
    } catch (...) {
        removeConvertedCopy(target);
        throw;
    }
    converted = target;
}

readWideCsv::readWideCsv(fs::path path, std::wstring separator, std::wstring quote)
    : path_(std::move(path)), separator_(std::move(separator)), quote_(std::move(quote))
{
    sourceEncoding_ = detectFileEncoding(path_);
    convertToUtf16le(path_, converted_);
    if (converted_.empty())
        throw std::runtime_error("Cannot parse file");
    stream_.open(converted_, std::ios::binary);
    if (!stream_) {
        ended_ = true;
        return;
    }
    // The mark of the copy selects the byte order; without one it is big-endian.
    const auto first = nextUnit();
    // The bytes FF FE read as big-endian give 0xFFFE, which reveals a little-endian copy; 0xFEFF
    // means the assumed order was right.
    if (first == 0xFFFE) {
        bigEndian_ = false;
    } else if (first != 0xFEFF) {
        // A copy with fewer than two bytes has put the stream in a failed state, and seekg() would
        // do nothing until that is cleared.
        stream_.clear();
        stream_.seekg(0);
    }
    // A mark the source itself carried arrives as U+FEFF in front of the first
    // heading, which would then match no token.
    const auto second = nextCharacter();
    if (second && *second != 0xFEFF)
        pushedBack_ = second;
}

readWideCsv::~readWideCsv()
{
    stream_.close();
    removeConvertedCopy(converted_);
}

std::optional<std::uint16_t> readWideCsv::nextUnit()
{
    std::array<unsigned char, 2> bytes{};
    // A single byte left at the end fails this read and is dropped.
    if (!stream_.read(reinterpret_cast<char*>(bytes.data()), 2))
        return std::nullopt;
    const auto lo = bigEndian_ ? bytes[1] : bytes[0];
    const auto hi = bigEndian_ ? bytes[0] : bytes[1];
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

std::optional<char32_t> readWideCsv::nextCharacter()
{
    if (pushedBack_) {
        const auto c = *pushedBack_;
        pushedBack_.reset();
        return c;
    }
    if (ended_)
        return std::nullopt;
    const auto unit = nextUnit();
    if (!unit || isSurrogateLow(*unit)) {
        ended_ = true; // a malformed sequence ends the text like its end
        return std::nullopt;
    }
    if (!isSurrogateHigh(*unit))
        return *unit;
    const auto low = nextUnit();
    if (!low || !isSurrogateLow(*low)) {
        ended_ = true;
        return std::nullopt;
    }
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
}

// The text "a\n\nb" gives a, an empty record, b and then nothing. Quotes play no part here, so a
// line break inside quotes still ends the record.
std::optional<std::wstring> readWideCsv::nextRecord()
{
    line_.clear();
    fields_.clear();
    if (ended_ && !pushedBack_)
        return std::nullopt;
    ++lineNumber_;
    bool terminated = false;
    while (const auto c = nextCharacter()) {
        if (*c == U'\n') {
            terminated = true;
            break;
        }
        if (*c == U'\r') {
            // Looks one character ahead so that CR LF counts as one line end; after a lone CR the
            // character read belongs to the next record.
            const auto next = nextCharacter();
            if (next && *next != U'\n')
                pushedBack_ = next;
            terminated = true;
            break;
        }
        // Refused before it is held: a line of the whole file would take its size many times over.
        if (line_.size() == kMaxLineLength)
            throw std::runtime_error(fmt::format("Line {} of {} is longer than {} characters", lineNumber_,
                                                 path_.string(), kMaxLineLength));
        // wchar_t has 32 bits on Linux, so one element holds a whole code point there.
        line_.push_back(static_cast<wchar_t>(*c));
    }
    if (!terminated && line_.empty())
        return std::nullopt;
    fields_ = splitDelimitedLine(line_, separator_, quote_);
    return line_;
}

// Each character of `separators` and of `quotes` counts on its own. Quotes are dropped and only
// switch splitting off and on, so a"b,c"d gives the one field ab,cd; a quote never closed takes
// the rest of the line into the last field.
std::vector<std::wstring> splitDelimitedLine(std::wstring_view line, std::wstring_view separators,
                                             std::wstring_view quotes)
{
    std::vector<std::wstring> fields;
    if (line.empty())
        return fields;
    std::wstring field;
    bool quoted = false;
    bool endsWithSeparator = false;
    for (const wchar_t c : line) {
        endsWithSeparator = false;
        if (quotes.find(c) != std::wstring_view::npos) {
            quoted = !quoted;
        } else if (!quoted && separators.find(c) != std::wstring_view::npos) {
            fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            field.clear();
            endsWithSeparator = true;
        } else {
            field.push_back(c);
        }
    }
    fields.push_back(std::move(field));
    // One empty field is dropped at each end where the line has a separator: ,a,,b, gives a, an
    // empty field and b. A closing "" after the last separator clears the flag, so that empty
    // field stays.
    if (endsWithSeparator && fields.back().empty())
        fields.pop_back();
    if (!fields.empty() && separators.find(line.front()) != std::wstring_view::npos && fields.front().empty())
        fields.erase(fields.begin());
    return fields;
}

} // namespace zl::abap::util
