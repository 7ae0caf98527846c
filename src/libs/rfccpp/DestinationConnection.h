#pragma once
// A logged-on connection to a configured destination, and the name the backend
// knows the connected system by. Both programs open their connections here.
#include <gsl/pointers>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}
namespace zl::abap::config {
struct DecryptedRfc;
}

namespace zl::abap::rfccpp {

class RfcConn;

// Logs "Creating RFC connection: <name>" and returns a connection that is logged on
// (with the connection's own retries); logon failures throw the RFC exceptions.
std::unique_ptr<RfcConn> makeRfcConnection(const config::DecryptedRfc& destination,
                                           gsl::not_null<std::shared_ptr<spdlog::logger>> logger);

// "<system id> <configured host>" of an open connection: the pipeline's branch name
// on the backend.
std::string describeRfcConnection(const RfcConn& connection);

} // namespace zl::abap::rfccpp
