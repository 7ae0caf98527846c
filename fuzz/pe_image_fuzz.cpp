// Any bytes as the RFC library file the status report inspects: the PE check
// must accept or refuse them with its own exceptions, never read out of bounds.
#include "ScratchFolder.h"
#include "util/PeImage.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>

namespace {

const std::filesystem::path& imageFile()
{
    static const std::filesystem::path file = zl::fuzz::scratchFolder("pe_image_fuzz") / "image.dll";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zl::fuzz::writeInput(imageFile(), data, size);
    try {
        zl::abap::util::validatePeImage(imageFile());
    } catch (const std::exception&) {
    }
    return 0;
}
