#include "LabId.h"

#include "CliLogger.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"

namespace zl::abap::cli {

std::string labIdFromSystem(const config::DecryptedRfc& destination)
{
    const auto connection = rfccpp::makeRfcConnection(destination, cliSpdLogger());
    return rfccpp::describeRfcConnection(*connection);
}

std::string makeLabIdFromRfc(const config::DecryptedRfc& destination, const config::MigrationLogger&)
{
    // The connection logs through the program's logger, as the migration does.
    return labIdFromSystem(destination);
}

} // namespace zl::abap::cli
