// Any bytes as the SDK library file the status report inspects: the ELF
// machine check and the version-note reader must accept or refuse them, never
// read out of bounds (32- and 64-bit headers, section tables, notes).
#include "ScratchFolder.h"
#include "util/ElfImage.h"
#include "util/PE32Util.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>

namespace {

const std::filesystem::path& imageFile()
{
    static const std::filesystem::path file = zl::fuzz::scratchFolder("elf_image_fuzz") / "libsapnwrfc.so";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zl::fuzz::writeInput(imageFile(), data, size);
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
