/*
 * Walks the fixed start of a PE file and returns the machine type it names. openImageFile supplies
 * the open stream and the file size; the DOS header then gives the offset of the NT headers, and
 * that offset is checked against the size before the seek. The signature and the COFF header are
 * read one after the other from there, so the order of the reads matters.
 */
#include "PeImage.h"

#include "PE32Util.h"
#include "win/Win32Error.h"

#include <array>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zl::abap::util {
namespace {

constexpr std::uintmax_t kDosHeaderSize = 64;
constexpr std::uintmax_t kNtOffsetField = 60;
constexpr std::uintmax_t kNtHeadersNeeded = 24; // signature and COFF header
constexpr std::uint32_t kNtSignature = 0x4550;

// Starts at the highest byte, so the result does not depend on the host's byte order: the bytes 4D
// 5A give 0x5A4D. `count` may be at most 4, the width of the result.
std::uint32_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Reads exactly N bytes from the current position. gcount() tells a short read, which can still
// happen after the size check if the file shrinks meanwhile.
template <std::size_t N>
void readPart(std::ifstream& in, std::array<unsigned char, N>& bytes, const char* part,
              const std::filesystem::path& path)
{
    in.read(reinterpret_cast<char*>(bytes.data()), N);
    if (in.gcount() != static_cast<std::streamsize>(N))
        throw std::invalid_argument(fmt::format("Truncated PE file while reading {} from '{}'", part, path.string()));
}

} // namespace

std::uint16_t validatePeImage(const std::filesystem::path& path)
{
    auto [in, size] = openImageFile(path, kDosHeaderSize, "a PE image", "PE");
    std::array<unsigned char, kDosHeaderSize> dos{};
    readPart(in, dos, "DOS header", path);
    if (littleEndian(dos.data(), 2) != 0x5A4D)
        throw std::invalid_argument(fmt::format("File is not a PE image: '{}'", path.string()));

    // Read as signed so that a set top bit is refused here: FC FF FF FF is -4. Widened unsigned,
    // it would be an offset of almost 4 GiB.
    const auto offset = static_cast<std::int32_t>(littleEndian(dos.data() + kNtOffsetField, 4));
    if (offset < 0)
        throw std::invalid_argument(fmt::format("PE image has a negative NT-header offset: '{}'", path.string()));
    const auto ntOffset = static_cast<std::uintmax_t>(offset);
    // The first comparison keeps the unsigned subtraction from wrapping. In a 64-byte file, offset
    // 40 leaves 24 bytes and passes, while 48 leaves 16 and fails.
    if (size < ntOffset || size - ntOffset < kNtHeadersNeeded)
        throw std::invalid_argument(fmt::format("PE image NT headers are outside the file: '{}'", path.string()));

    in.seekg(static_cast<std::streamoff>(ntOffset));
    if (!in)
        throw std::invalid_argument(fmt::format("Failed to seek to PE NT headers in '{}'", path.string()));
    std::array<unsigned char, 4> signature{};
    readPart(in, signature, "NT signature", path);
    if (littleEndian(signature.data(), 4) != kNtSignature)
        throw std::invalid_argument(fmt::format("File has an invalid PE NT signature: '{}'", path.string()));
    // The COFF header directly follows the signature and begins with the two-byte machine type.
    // All 20 bytes are read, so a header cut short is refused.
    std::array<unsigned char, 20> coff{};
    readPart(in, coff, "COFF header", path);
    return static_cast<std::uint16_t>(littleEndian(coff.data(), 2));
}

} // namespace zl::abap::util
