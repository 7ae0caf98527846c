// Reads arbitrary bytes as a footprints document (the file the sender reads back).
// Whatever reads must write again and read back to the same document.
#include "http/Footprint.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

using namespace zl::abap::http::footprint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Footprint footprint;
    try {
        footprint = footprintFromText(text);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (footprintFromText(toFileText(footprint)) != footprint || footprintFromText(toJsonText(footprint)) != footprint)
        std::abort();
    return 0;
}
