#pragma once
// What every watcher action shares: the warnings about risky settings and the RFC
// connection to the pipeline's destination.
#include <gsl/pointers>
#include <memory>
#include <string>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// A warning when [http] "disableSslCheck" is true; nothing else warns.
void logConfigurationWarnings(const config::G_Config& config, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

// An open connection to the pipeline's QAS (or DEV) destination of the published
// configuration, its user name and password decrypted.
std::unique_ptr<rfccpp::RfcConn> createRfcConnection(const config::pipeline& pipeline,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger);

} // namespace zl::abap
