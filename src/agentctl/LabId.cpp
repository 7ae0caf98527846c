#include "LabId.h"

#include "CliLogger.h"
#include "rfccpp/RfcConn.h"
#include "watcher/ActionServices.h"

namespace zl::abap::cli {

std::string labIdFromSystem(const config::DecryptedRfc& destination)
{
    const auto connection = makeRfcConnection(destination, cliSpdLogger());
    return describeRfcConnection(*connection);
}

std::string makeLabIdFromRfc(const config::DecryptedRfc& destination, const config::MigrationLogger&)
{
    // The connection logs through the program's logger, as the migration does.
    return labIdFromSystem(destination);
}

} // namespace zl::abap::cli
