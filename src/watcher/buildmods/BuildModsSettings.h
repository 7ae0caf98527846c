#pragma once
// What a "BUILD_MODS" run takes from its command line and the configuration.
#include "watcher/TransportSelection.h"

#include <chrono>
#include <cstdint>

namespace zl::abap::config {
struct ZephlaneSection;
}

namespace zl::abap {

inline constexpr std::chrono::seconds kDefaultDelayBetweenMods{300};

struct BuildModsSettings {
    TransportSelection selection;
    // The pause before each transport with something to upload but the first;
    // 0 or less does not pause.
    std::int64_t waitBetweenTransportsSeconds = kDefaultDelayBetweenMods.count();
    // Tries of every backend call.
    std::uint64_t maxTries = 5;
};

// "delaybetweenmods" (else 300 s) and "clientattempts" (else 5) of [zephlane].
BuildModsSettings makeBuildModsSettings(const TransportSelection& selection, const config::ZephlaneSection& zephlane);

} // namespace zl::abap
