#pragma once
// A line-by-line reader of delimited text files of any of the encodings SAP
// list exports come in. The file is first converted to a private UTF-16LE
// copy, which the reader decodes into wide text.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zl::abap::util {

// The encoding its byte-order mark shows: "UTF-16LE", "UTF-16BE", "UTF-8", else
// "ASCII" (an empty file too). Throws "Unknown file encoding" when the file
// cannot be opened.
std::string detectFileEncoding(const std::filesystem::path& source);

// Writes the text of `source` as UTF-16LE (with its mark; illegal input
// discarded) to a new file in a private folder (mode 0700) of the temporary
// directory and stores its path in `converted`. The caller removes the file and
// its folder (removeConvertedCopy); on failure nothing is left.
void convertToUtf16le(const std::filesystem::path& source, std::filesystem::path& converted);
void removeConvertedCopy(const std::filesystem::path& converted) noexcept;

class readWideCsv {
public:
    // Each character of `separator` separates fields; each character of
    // `quote` switches quoting on and off and is removed.
    readWideCsv(std::filesystem::path path, std::wstring separator, std::wstring quote);
    ~readWideCsv();
    readWideCsv(const readWideCsv&) = delete;
    readWideCsv& operator=(const readWideCsv&) = delete;

    // The longest line read, in characters: no export has lines anywhere near it.
    static constexpr std::size_t kMaxLineLength = 65536;

    // The next line without its terminator (CR, LF or CR LF), its fields left
    // in fields(); none at the end. A last line without a terminator is
    // delivered like any other. A line longer than kMaxLineLength throws
    // std::runtime_error naming its number and the file.
    std::optional<std::wstring> nextRecord();

    const std::vector<std::wstring>& fields() const { return fields_; }
    std::size_t fieldCount() const { return fields_.size(); }
    const std::string& sourceEncoding() const { return sourceEncoding_; }

private:
    std::optional<char32_t> nextCharacter();
    std::optional<std::uint16_t> nextUnit();
    void splitLine();

    std::filesystem::path path_;
    std::filesystem::path converted_;
    std::string sourceEncoding_;
    std::wstring separator_;
    std::wstring quote_;
    std::wstring line_;
    std::vector<std::wstring> fields_;
    std::ifstream stream_;
    bool bigEndian_ = true;
    bool ended_ = false;
    std::optional<char32_t> pushedBack_;
    std::size_t lineNumber_ = 0;
};

// Splits one line: separators inside quotes are text, quote characters are
// removed, an unterminated quote runs to the end. An empty line has no fields;
// the empty field a separator at the very start or end of a line makes is
// dropped, empty fields between two separators keep their place.
std::vector<std::wstring> splitDelimitedLine(std::wstring_view line, std::wstring_view separators,
                                             std::wstring_view quotes);

} // namespace zl::abap::util
