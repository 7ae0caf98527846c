// Reads arbitrary text as /etc/os-release: the name found is a part of one line
// of the text and never holds a line end.
#include "util/WindowsVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = zl::abap::util::prettyNameFromOsRelease(text);
    if (name.find('\n') != std::string::npos || text.find(name) == std::string_view::npos)
        std::abort();
    return 0;
}
