// Any bytes as the SDK library file the status report inspects: the ELF
// machine check and the version-note reader must accept or refuse them, never
// read out of bounds (32- and 64-bit headers, section tables, notes).
#include "util/ElfImage.h"
#include "util/PE32Util.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& imageFile()
{
    static const std::filesystem::path file = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "elf_image_fuzz.XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        return std::filesystem::path(folder) / "libsapnwrfc.so";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(imageFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        zl::abap::util::validateElfImage(imageFile());
    } catch (const std::exception&) {
    }
    try {
        zl::abap::util::getFileVersion(imageFile());
    } catch (const std::exception&) {
    }
    return 0;
}
