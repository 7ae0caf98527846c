/*
 * Reads the first 20 bytes of a file, checks the magic and returns the machine field in the byte
 * order the file itself declares. Length, magic and byte order are checked in this order, and the
 * first failure decides the exception's text.
 */
#include "ElfImage.h"

#include "PE32Util.h"

#include <array>
#include <elf.h>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zl::abap::util {
namespace {

// The identification bytes, e_type and e_machine: the same in both classes.
constexpr std::size_t kHeaderPrefix = EI_NIDENT + 4;

} // namespace

std::uint16_t validateElfImage(const std::filesystem::path& path)
{
    std::ifstream in = openImageFile(path, kHeaderPrefix, "an ELF image", "ELF").in;
    std::array<unsigned char, kHeaderPrefix> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() != static_cast<std::streamsize>(header.size()))
        throw std::invalid_argument(fmt::format("Truncated ELF file while reading {} from '{}'", "ELF header",
                                                path.string()));
    if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
        header[EI_MAG3] != ELFMAG3)
        throw std::invalid_argument(fmt::format("File is not an ELF image: '{}'", path.string()));

    // Bytes 18 and 19 of the file, named for their place; which one is the more significant
    // depends on EI_DATA.
    const unsigned char low = header[EI_NIDENT + 2];
    const unsigned char high = header[EI_NIDENT + 3];
    switch (header[EI_DATA]) {
    case ELFDATA2LSB:
        // Bytes 3E 00 give 0x003E, the 62 of x64.
        return static_cast<std::uint16_t>(low | high << 8);
    case ELFDATA2MSB:
        return static_cast<std::uint16_t>(high | low << 8);
    default:
        throw std::invalid_argument(fmt::format("ELF image has an unknown byte order: '{}'", path.string()));
    }
}

} // namespace zl::abap::util
