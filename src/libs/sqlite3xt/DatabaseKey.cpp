/*
 * Unprotects the configured key and releases the bytes from their blob to the caller.
 */
#include "DatabaseKey.h"

#include "config/G_Config.h"
#include "crypto/Utils.h"

namespace zl::abap::table {

std::vector<std::byte> configuredDatabaseKey()
{
    return crypto::getUnprotectedBlob(config::getG_Config().settings.key).release();
}

} // namespace zl::abap::table
