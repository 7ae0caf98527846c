// Reads arbitrary bytes as the state file of security decrypt: text it accepts
// names files that it writes back and reads again unchanged; anything else is
// refused with std::runtime_error.
#include "agentctl/DecryptionStateFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto files = zl::abap::cli::parseDecryptionState(text);
        if (zl::abap::cli::parseDecryptionState(zl::abap::cli::decryptionStateText(files)) != files)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
