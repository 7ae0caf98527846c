#include "LabId.h"

#include "CliLogger.h"
#include "rfccpp/RfcConn.h"
#include "watcher/ActionServices.h"

namespace zl::abap::cli {

std::string makeLabIdFromRfc(const config::DecryptedRfc& destination, const config::MigrationLogger&)
{
    // The connection logs through the program's logger, as the migration does.
    const auto connection = makeRfcConnection(destination, cliSpdLogger());
    return describeRfcConnection(*connection);
}

} // namespace zl::abap::cli
