/*
 * Converts a file from one encoding to another block by block, so its size does not decide the
 * memory used. convertFileEncoding opens the conversion and both files, writes a byte-order mark
 * where one is due and hands over to convertStream. That loop carries a character cut by a block's
 * end into the next block and flushes the conversion at the end. The handles close themselves on
 * an exception; on success the target is closed by hand to see the result.
 */
#include "FileEncoding.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zl::abap::util {

namespace {

constexpr std::size_t kBlockSize = 0x8000;
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

std::string cLibraryText(int error)
{
    std::array<char, 256> buffer{};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return ::strerror_r(error, buffer.data(), buffer.size());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// iconv_open's error value is not null and would be closed too, so openConversion wraps a handle
// only after testing it.
struct IconvCloser {
    void operator()(void* handle) const { ::iconv_close(static_cast<iconv_t>(handle)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

bool canOpen(const std::string& to, const std::string& from)
{
    const iconv_t probe = ::iconv_open(to.c_str(), from.c_str());
    if (probe == kNoConversion)
        return false;
    ::iconv_close(probe);
    return true;
}

// After a failed open, both sides are tried against UCS-4 to name the culprit; when both are
// unknown, the source encoding is reported.
IconvHandle openConversion(const std::string& from, const std::string& to)
{
    const iconv_t handle = ::iconv_open(to.c_str(), from.c_str());
    if (handle != kNoConversion)
        return IconvHandle(handle);
    if (!canOpen("UCS-4", from))
        throw std::runtime_error("from code not supported");
    if (!canOpen(to, "UCS-4"))
        throw std::runtime_error("to code not supported");
    throw std::runtime_error("conversion not supported");
}

FileHandle openFile(const std::filesystem::path& path, const char* mode)
{
    FileHandle file(std::fopen(path.c_str(), mode));
    if (!file)
        throw std::runtime_error(cLibraryText(errno));
    return file;
}

void writeAll(std::FILE* target, const char* data, std::size_t size)
{
    if (size == 0)
        return;
    // Cleared so that an older error is not reported; a failure that sets no errno falls back to
    // EIO.
    errno = 0;
    if (std::fwrite(data, 1, size, target) != size || std::fflush(target) != 0)
        throw std::runtime_error(cLibraryText(errno != 0 ? errno : EIO));
}

[[noreturn]] void throwIncomplete()
{
    throw std::runtime_error("incomplete character or shift sequence");
}

} // namespace

std::size_t encodingUnitSize(std::string_view encoding)
{
    if (encoding.starts_with("UTF-16") || encoding.starts_with("UCS-2"))
        return 2;
    if (encoding.starts_with("UTF-32") || encoding.starts_with("UCS-4"))
        return 4;
    return 1;
}

int convertStream(const EncodingConversion& conversion, std::FILE* source, std::FILE* target, bool discardIllegal)
{
    const auto handle = static_cast<iconv_t>(conversion.handle);
    // Unconverted bytes of a block sit right in front of the next one.
    std::vector<char> input(2 * kBlockSize);
    std::vector<char> output(kBlockSize);
    char* const blockStart = input.data() + kBlockSize;
    ::iconv(handle, nullptr, nullptr, nullptr, nullptr);

    int result = 0;
    std::size_t pending = 0;
    for (;;) {
        const std::size_t read = std::fread(blockStart, 1, kBlockSize, source);
        if (read == 0) {
            // End of file with bytes still pending means a cut-off last character. A read error is
            // left to the check after the loop.
            if (std::ferror(source) == 0 && pending > 0)
                throwIncomplete();
            break;
        }
        // With 1 byte pending and 32768 read, conversion starts one byte before blockStart and
        // covers 32769 bytes.
        char* in = blockStart - pending;
        std::size_t left = pending + read;
        while (left > 0) {
            char* out = output.data();
            std::size_t room = output.size();
            const std::size_t converted = ::iconv(handle, &in, &left, &out, &room);
            // Kept at once, because writeAll resets errno.
            const int error = errno;
            writeAll(target, output.data(), static_cast<std::size_t>(out - output.data()));
            if (converted != static_cast<std::size_t>(-1))
                break;
            if (error == EILSEQ) {
                if (!discardIllegal)
                    throw std::runtime_error("cannot convert");
                // A UTF-16 source loses 2 bytes, or 1 if no more is left.
                const std::size_t skip = std::min(conversion.sourceUnit, left);
                in += skip;
                left -= skip;
                result = 2;
            } else if (error == EINVAL) {
                // EINVAL is a character cut by the block's end. The rest must fit into the one
                // block of space before blockStart.
                if (left > kBlockSize)
                    throwIncomplete();
                break;
            } else if (error != E2BIG) {
                throw std::runtime_error(cLibraryText(error));
            }
        }
        pending = left;
        std::memmove(blockStart - pending, in, pending);
    }

    // Without input, iconv writes what returns a stateful target encoding to its initial state.
    char* out = output.data();
    std::size_t room = output.size();
    if (::iconv(handle, nullptr, nullptr, &out, &room) == static_cast<std::size_t>(-1)) {
        if (errno == EINVAL)
            throwIncomplete();
        throw std::runtime_error(cLibraryText(errno));
    }
    writeAll(target, output.data(), static_cast<std::size_t>(out - output.data()));
    if (std::ferror(source) != 0)
        throw std::runtime_error("I/O error");
    return result;
}

void convertFileEncoding(const FileConversionRequest& request)
{
    // Opened in this order, an unsupported pair or a missing source fails before "wb" empties an
    // existing target.
    const IconvHandle conversion = openConversion(request.fromEncoding, request.toEncoding);
    const FileHandle source = openFile(request.sourcePath, "rb");
    FileHandle target = openFile(request.targetPath, "wb");

    if (request.toEncoding == "UTF-16LE")
        writeAll(target.get(), "\xFF\xFE", 2);
    else if (request.toEncoding == "UTF-16BE")
        writeAll(target.get(), "\xFE\xFF", 2);

    convertStream({conversion.get(), encodingUnitSize(request.fromEncoding)}, source.get(), target.get(),
                  request.discardIllegal);
    // release keeps FileCloser from closing a second time; a late write error can still show here.
    if (std::fclose(target.release()) != 0)
        throw std::runtime_error(cLibraryText(errno));
}

} // namespace zl::abap::util
