#pragma once
// Bringing an older config.toml up to the current format, step by step
// (0 to 1, 1 to 2), on a document that keeps the operator's comments.
#include "CommentedConfig.h"
#include "RfcLookup.h"

#include <functional>
#include <memory>
#include <string>
#include <toml.hpp>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::config {

inline constexpr int kCurrentConfigVersion = 2;

// The top-level "version", 0 when absent (getConfigVersion under the name the
// migration uses). A value that is not an integer gives toml11's type error.
int readConfigVersion(const toml::value& document);
int readConfigVersion(const CommentedDocument& document);

// Our commented sample of a version-2 file, one example of each section, parsed
// on first use and kept for the process's life. The migration takes its
// [footprints] "typequeries" and [componentstoignore] from here.
const CommentedDocument& migrationTemplateV2();

using MigrationLogger = std::shared_ptr<util::ILogger>;
// The lab id of a pipeline without one, from its (decrypted) test destination.
using LabIdFromRfc = std::function<std::string(const DecryptedRfc& destination, const MigrationLogger& logger)>;

// Version 0 to 1: sets "version" 1; for each [[pipeline]] fills a missing
// "appname" with the name, replaces blanks in a name that is not a valid pipeline
// name (warning when it still is not), and fills a missing or empty "labid" from
// the destination its "qas" names (ConfigException "Pipeline RFC not found: {}").
void migrateV0ToV1(CommentedDocument& document, const MigrationLogger& logger, const LabIdFromRfc& labIdFromRfc);

// Version 1 to 2: sets "version" 2 and adds [footprints] "typequeries" and
// [componentstoignore] from the sample when missing; present values stay.
void migrateV1ToV2(CommentedDocument& document, const MigrationLogger& logger);

// Applies the steps from the document's version up to the current one, logging
// each; returns the version reached. A version below 0 has no migration path
// (ConfigException); a current or newer version is left as it is.
int migrateToCurrentVersion(CommentedDocument& document, const MigrationLogger& logger, const LabIdFromRfc& labIdFromRfc);

} // namespace zl::abap::config
