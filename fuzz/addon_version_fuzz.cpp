// Reads arbitrary bytes as the add-on's CVERS row (RELEASE and EXTRELEASE split
// at the first NUL byte). A parsed version must consist of the digits read, and
// the minimum check must agree with the parsed numbers.
#include "agentctl/ReadinessChecks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('\0');
    const zl::abap::cli::AddonVersion version{text.substr(0, split),
                                             split == std::string::npos ? std::string() : text.substr(split + 1)};
    const auto parsed = zl::abap::cli::parseAddonVersion(version);
    if (parsed && (parsed->first < 0 || parsed->second < 0))
        std::abort();
    const bool meets = parsed && *parsed >= std::pair{100700, 1};
    if (meets != zl::abap::cli::meetsMinimumAddonVersion(version))
        std::abort();
    return 0;
}
