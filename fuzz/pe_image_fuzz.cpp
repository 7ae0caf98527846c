// Any bytes as the RFC library file the status report inspects: the PE check
// must accept or refuse them with its own exceptions, never read out of bounds.
#include "util/PeImage.h"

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
        std::string folder = (std::filesystem::temp_directory_path() / "pe_image_fuzz.XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        return std::filesystem::path(folder) / "image.dll";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(imageFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        zl::abap::util::validatePeImage(imageFile());
    } catch (const std::exception&) {
    }
    return 0;
}
