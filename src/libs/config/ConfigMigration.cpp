/*
 * Edits a parsed config document in place, one format version at a time, until it reaches the
 * current one. The driver reads the version, runs the matching step and reads the version again,
 * so a step passes control on through the number it stores. Nothing here writes to disk; saving is
 * up to the caller. An exception leaves the edits made so far in the document, so that object is
 * not fit for saving afterwards.
 */
#include "ConfigMigration.h"

#include "ConfigExceptions.h"
#include "ConfigFromToml.h"
#include "ConfigReader.h"
#include "DecryptedRfcLookup.h"
#include "util/ILogger.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace zl::abap::config {

namespace {

// Copies the member into a plain toml::value, without comments, and converts that copy to T, so
// later edits to the document do not reach the result. A missing key throws std::out_of_range from
// toml::find.
template <typename T> T convertMember(const CommentedDocument& document, const std::string& key)
{
    return toml::get<T>(toml::value(toml::find(document, key)));
}

// Stores the changed name even when it is still invalid: "Bob's tests" becomes "Bob's_tests" and
// gets the warning.
void sanitizeName(CommentedDocument& pipelineTable, const std::string& name, const MigrationLogger& logger)
{
    if (isValidPipelineName(name))
        return;
    std::string sanitized = name;
    std::ranges::replace(sanitized, ' ', '_');
    if (isValidPipelineName(sanitized))
        logger->info("  pipeline '{}': sanitized name -> '{}'", name, sanitized);
    else
        logger->warn("  pipeline '{}': name still contains characters that are not allowed (A-Za-z0-9._- only). "
                     "Please edit config.toml and rename it manually.",
                     name);
    pipelineTable["name"] = sanitized;
}

bool needsLabId(const CommentedDocument& pipelineTable)
{
    if (!pipelineTable.contains("labid"))
        return true;
    const auto& labid = toml::find(pipelineTable, "labid");
    // A labid that is not a string counts as present and is left alone.
    return labid.is_string() && labid.as_string().str.empty();
}

} // namespace

int readConfigVersion(const toml::value& document) { return getConfigVersion(document); }
int readConfigVersion(const CommentedDocument& document) { return getConfigVersion(document); }

void migrateV0ToV1(CommentedDocument& document, const MigrationLogger& logger, const LabIdFromRfc& labIdFromRfc)
{
    document["version"] = 1;
    if (!document.contains("pipeline")) {
        logger->info("  no [[pipeline]] sections found; nothing to migrate beyond version bump");
        return;
    }
    const auto secrets = convertMember<settings>(document, "settings");
    std::optional<std::vector<rfc>> destinations;
    for (auto& pipelineTable : toml::find(document, "pipeline").as_array()) {
        // A copy, so the old name is still at hand for the log after sanitizeName has stored the
        // new one.
        const auto name = toml::find<std::string>(pipelineTable, "name");
        // Has to run before sanitizeName so that appname keeps the readable form: appname stays
        // 'My App' while name becomes 'My_App'.
        if (!pipelineTable.contains("appname")) {
            pipelineTable["appname"] = name;
            logger->info("  pipeline '{}': set appname = '{}'", name, name);
        }
        sanitizeName(pipelineTable, name, logger);
        if (needsLabId(pipelineTable)) {
            // Converted on first need and then reused, so a file whose pipelines all have lab ids
            // needs no usable rfc list.
            if (!destinations)
                destinations = convertMember<std::vector<rfc>>(document, "rfc");
            const auto destination =
                getDecryptedRfc(toml::find<std::string>(pipelineTable, "qas"), *destinations, secrets);
            const std::string labid = labIdFromRfc(destination, logger);
            pipelineTable["labid"] = labid;
            logger->info("  pipeline '{}': set labid = '{}'", toml::find<std::string>(pipelineTable, "name"), labid);
        }
    }
}

void migrateV1ToV2(CommentedDocument& document, const MigrationLogger& logger)
{
    document["version"] = 2;
    // Throws when the [footprints] table itself is absent; just its typequeries key is filled in.
    auto& footprints = toml::find(document, "footprints");
    if (!footprints.contains("typequeries")) {
        footprints["typequeries"] = toml::find(migrationTemplateV2(), "footprints", "typequeries");
        logger->info("  footprints: set typequeries from v2 defaults");
    }
    if (!document.contains("componentstoignore")) {
        document["componentstoignore"] = toml::find(migrationTemplateV2(), "componentstoignore");
        logger->info("  componentstoignore: set components from v2 defaults");
    }
}

int migrateToCurrentVersion(CommentedDocument& document, const MigrationLogger& logger, const LabIdFromRfc& labIdFromRfc)
{
    // The loop ends because each step stores a higher version. Version 0 passes through both
    // steps; version 3 skips the loop.
    for (int version = readConfigVersion(document); version < kCurrentConfigVersion;
         version = readConfigVersion(document)) {
        if (version == 0) {
            logger->info("Applying v0 -> v1 migration: setting version and populating pipeline appname fields");
            migrateV0ToV1(document, logger, labIdFromRfc);
        } else if (version == 1) {
            logger->info("Applying v1 -> v2 migration: adding mandatory v2 config defaults");
            migrateV1ToV2(document, logger);
        } else {
            // Version -1 ends up here and is reported as -1 -> 0. So would 2 if
            // kCurrentConfigVersion were raised without adding a branch.
            throw ConfigException(fmt::format(
                "Migration from config version {} to {} is not supported (no migration path for version {} -> {}).",
                version, kCurrentConfigVersion, version, version + 1));
        }
    }
    return readConfigVersion(document);
}

} // namespace zl::abap::config
