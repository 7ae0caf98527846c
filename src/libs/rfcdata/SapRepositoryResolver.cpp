#include "WebAppResolvers.h"

#include "util/ILogger.h"

#include <gsl/assert>

namespace zl::abap::rfcdata {

SapRepositoryResolver::SapRepositoryResolver(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : connection_(connection), logger_(std::move(logger))
{
    Expects(logger_ != nullptr);
}

} // namespace zl::abap::rfcdata
