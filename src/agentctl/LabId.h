#pragma once
// The lab id of a pipeline that is not given one: "<system id> <application-server
// host>" of its QAS (or DEV) system, as the SAP system reports it.
#include "config/ConfigMigration.h"

#include <string>

namespace zl::abap::cli {

// Logs on to the destination once and gives its lab id; the connection is
// closed on return. Logon failures propagate.
std::string labIdFromSystem(const config::DecryptedRfc& destination);

// labIdFromSystem in the form the migration takes.
std::string makeLabIdFromRfc(const config::DecryptedRfc& destination, const config::MigrationLogger& logger);

} // namespace zl::abap::cli
