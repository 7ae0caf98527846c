#pragma once
// The event actions of the footprints action: agent instances per build on the
// backend, the reference build, one SCMON/STAD batch per group of test-execution
// intervals up to the uploaded footprints, and the day's SCMON snapshot.
#include "IFootprintsEventProcessorActions.h"
#include "http/Client.h"
#include "util/Sleeper.h"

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

// What tests replace: the pause after a non-empty SCMON difference and the
// pauses between the footprints upload's tries.
struct FootprintsActionSeams {
    util::Sleeper batchSleeper;
    // Every backend client of the actions: agent events, reference build, upload.
    http::ClientSeams backendClient;
};

// Opens (or creates) the pipeline's SCMON snapshot database at once: a
// database error is thrown here, before any event.
std::unique_ptr<IFootprintsEventProcessorActions>
createFootprintsEventProcessorActions(const config::G_Config* configuration, const config::pipeline& pipeline,
                                      std::shared_ptr<http::PingSender> pingSender,
                                      gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                      FootprintsActionSeams seams = {});

} // namespace zl::abap
