#pragma once
// The lab id a migrated pipeline gets when it has none.
#include "config/ConfigMigration.h"

#include <string>

namespace zl::abap::cli {

// Logs on to the destination and gives "<system id> <application-server host>";
// the connection is closed on return. Logon failures propagate.
std::string makeLabIdFromRfc(const config::DecryptedRfc& destination, const config::MigrationLogger& logger);

} // namespace zl::abap::cli
