#pragma once
// The event actions of the footprints action.
#include "IFootprintsEventProcessorActions.h"

#include <gsl/pointers>
#include <memory>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::http {
class PingSender;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

std::unique_ptr<IFootprintsEventProcessorActions>
createFootprintsEventProcessorActions(const config::G_Config* configuration, const config::pipeline& pipeline,
                                      std::shared_ptr<http::PingSender> pingSender,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger);

} // namespace zl::abap
