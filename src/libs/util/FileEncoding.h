#pragma once
// Converting whole files between character encodings through iconv, as the
// administration program does with exported usage lists before reading them.
#include <cstdio>
#include <filesystem>
#include <string>

namespace zl::abap::util {

struct FileConversionRequest {
    std::filesystem::path sourcePath;
    std::filesystem::path targetPath;
    std::string fromEncoding;
    std::string toEncoding;
    // Skip what the source encoding cannot express instead of failing.
    bool discardIllegal = false;
};

// Opens the conversion, writes the target's byte-order mark (UTF-16LE and
// UTF-16BE only) and converts. Every failure is a std::runtime_error: an
// unsupported pair ("from code not supported", "to code not supported",
// "conversion not supported"), a file that cannot be opened or written (the C
// library's text), and the errors of convertStream.
void convertFileEncoding(const FileConversionRequest& request);

// One open iconv conversion and the size of one unit of its source encoding
// (the bytes skipped for an illegal sequence when discarding).
struct EncodingConversion {
    void* handle = nullptr; // iconv_t
    std::size_t sourceUnit = 1;
};

// The conversion loop: 0 when everything was converted, 2 when illegal input
// was discarded. Throws "cannot convert" (illegal input, no discarding),
// "incomplete character or shift sequence", "I/O error" (reading) and the C
// library's text when the target cannot be written: a short target is never
// left behind as if it were whole.
int convertStream(const EncodingConversion& conversion, std::FILE* source, std::FILE* target, bool discardIllegal);

// Bytes of one unit of `encoding`: 2 for the UTF-16 forms, 4 for UCS-4 and
// UTF-32, else 1.
std::size_t encodingUnitSize(std::string_view encoding);

} // namespace zl::abap::util
