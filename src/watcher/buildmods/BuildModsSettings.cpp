/*
 * Fills a run's settings from the selection and the configuration: a configured delay of 7 s gives
 * 7, even a negative one is kept, and only a missing one becomes 300.
 */
#include "BuildModsSettings.h"

#include "config/ClientAttempts.h"
#include "config/ConfigModel.h"

namespace zl::abap {

BuildModsSettings makeBuildModsSettings(const TransportSelection& selection, const config::ZephlaneSection& zephlane)
{
    return {.selection = selection,
            .waitBetweenTransportsSeconds = zephlane.delaybetweenmods.value_or(kDefaultDelayBetweenMods).count(),
            .maxTries = config::clientAttemptsOrDefault(zephlane)};
}

} // namespace zl::abap
