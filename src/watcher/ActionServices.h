#pragma once
// What every watcher action shares: the warnings about risky settings, the RFC
// connection to a destination and the branch name.
// agentctl links these too.
#include <gsl/pointers>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}
namespace zl::abap::config {
struct DecryptedRfc;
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

// Logs "Creating RFC connection: <name>" and returns a connection that is logged on
// (with the connection's own retries); logon failures throw the RFC exceptions.
std::unique_ptr<rfccpp::RfcConn> makeRfcConnection(const config::DecryptedRfc& destination,
                                                   gsl::not_null<std::shared_ptr<spdlog::logger>> logger);

// "<system id> <configured host>" of an open connection: the pipeline's branch name
// on the backend.
std::string describeRfcConnection(const rfccpp::RfcConn& connection);

} // namespace zl::abap
