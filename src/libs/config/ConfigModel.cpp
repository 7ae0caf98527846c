/*
 * Applies the naming and proxy rules while model objects are being built, so a bad pipeline name
 * stops construction with an exception. Pipeline and destination names share one test and differ
 * only in the message. The members are public, so code that assigns a name later has to validate
 * it itself.
 */
#include "ConfigModel.h"

#include "ConfigExceptions.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace zl::abap::config {

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// characters are refused.
bool isPipelineNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

bool isValidPipelineName(std::string_view name)
{
    // all_of is true for an empty range, hence the separate test. 'a..b' passes, because just the
    // whole names "." and ".." are excluded.
    return !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, isPipelineNameByte);
}

void validatePipelineName(std::string_view name)
{
    if (!isValidPipelineName(name))
        throw ConfigException(fmt::format("Invalid pipeline name '{}'. Allowed characters: A-Za-z0-9._-", name));
}

void validateRfcName(std::string_view name)
{
    if (!isValidPipelineName(name))
        throw ConfigException(fmt::format("Invalid rfc name '{}'. Allowed characters: A-Za-z0-9._-", name));
}

pipeline::pipeline(std::string appname, std::string qas, std::string prd, std::string labid,
                   std::optional<bool> disablesetref, std::string name, bool isDev)
    : appname(std::move(appname)), qas(std::move(qas)), prd(std::move(prd)), labid(std::move(labid)),
      disablesetref(disablesetref), name(std::move(name)), isDev(isDev)
{
    // Uses this->name because the parameter of the same name has already been moved from.
    validatePipelineName(this->name);
}

Proxy::Proxy(std::string server, std::optional<std::string> username, std::optional<std::string> password)
    : server(std::move(server))
{
    // If one of the two is missing, the other is dropped and both members stay empty.
    if (username && password) {
        this->username = std::move(username);
        this->password = std::move(password);
    }
}

} // namespace zl::abap::config
