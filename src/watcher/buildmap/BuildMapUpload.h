#pragma once
// The uploads of an initial build map: one request per package, in list order.
#include <cstdint>
#include <gsl/pointers>
#include <memory>
#include <vector>

namespace zl::abap::http {
class Client;
struct BuildMap;
} // namespace zl::abap::http
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// Uploads each build map with up to `tries` tries ("Build map for the module
// '{}' created successfully."). The first one that still fails logs "Failed to
// create build map.\nStatus: {}\nError: {}" and throws ConnectionException with
// that text; the maps after it are not sent.
void uploadBuildMaps(http::Client& client, std::uint64_t tries, const std::vector<http::BuildMap>& maps,
                     const gsl::not_null<std::shared_ptr<util::ILogger>>& logger);

} // namespace zl::abap
