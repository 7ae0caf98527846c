#include "LabId.h"

#include <stdexcept>

namespace zl::abap::cli {

std::string makeLabIdFromRfc(const config::DecryptedRfc&, const config::MigrationLogger&)
{
    throw std::runtime_error("makeLabIdFromRfc: not linked yet");
}

} // namespace zl::abap::cli
