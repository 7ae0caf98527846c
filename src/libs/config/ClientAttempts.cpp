#include "ClientAttempts.h"

#include "ConfigModel.h"

#include <algorithm>

namespace zl::abap::config {

std::uint64_t clientAttemptsOrDefault(const ZephlaneSection& settings)
{
    if (!settings.clientattempts)
        return kDefaultClientAttempts;
    // Read as unsigned, a negative count would retry practically for ever.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*settings.clientattempts, 0));
}

} // namespace zl::abap::config
