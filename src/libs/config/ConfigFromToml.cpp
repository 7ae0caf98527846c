/*
 * Turns a parsed TOML document into the configuration model by recursion through toml11: the
 * conversion of the whole document asks for its sections by type, and toml11 calls the matching
 * from_toml below, once per element where the type is a vector. Small helpers handle optional keys
 * and 32-bit integers. Nothing is collected or repaired: the first missing key, wrong type or
 * refused value throws, so a caller gets a complete model or none.
 */
#include "ConfigFromToml.h"

#include "ConfigExceptions.h"

#include <fmt/format.h>
#include <limits>

namespace zl::abap::config {

std::int32_t toInt32(const toml::value& value)
{
    const std::int64_t wide = value.as_integer();
    // Checked while still 64 bits wide: 4294967297 is 2^32 + 1 and would turn into 1 after the
    // cast. Both limits themselves are accepted.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        throw ConfigException(toml::format_error(
            fmt::format("[error] integer {} is outside the signed 32-bit range", wide), value, "this value"));
    return static_cast<std::int32_t>(wide);
}

namespace {

// Only absence gives nullopt. A key that is present with the wrong type still throws from
// toml::find, so a typing mistake in an optional key does not pass for a left-out one.
template <typename T> std::optional<T> findOptional(const toml::value& table, const std::string& key)
{
    if (!table.contains(key))
        return std::nullopt;
    return toml::find<T>(table, key);
}

std::int32_t findInt32(const toml::value& table, const std::string& key) { return toInt32(toml::find(table, key)); }

std::optional<std::int32_t> findOptionalInt32(const toml::value& table, const std::string& key)
{
    if (!table.contains(key))
        return std::nullopt;
    return findInt32(table, key);
}

// Seconds are held as 32-bit values in the file and widened.
std::chrono::seconds findSeconds(const toml::value& table, const std::string& key)
{
    return std::chrono::seconds(findInt32(table, key));
}

std::optional<std::chrono::seconds> findOptionalSeconds(const toml::value& table, const std::string& key)
{
    if (!table.contains(key))
        return std::nullopt;
    return findSeconds(table, key);
}

using Strings = std::vector<std::string>;

} // namespace

} // namespace zl::abap::config

namespace toml {

using namespace zl::abap::config;

G_Config from<G_Config>::from_toml(const value& document)
{
    G_Config config;
    config.version = findOptionalInt32(document, "version");
    config.settings = find<settings>(document, "settings");
    config.logging = find<LoggingSection>(document, "logging");
    config.footprints = find<FootprintsSection>(document, "footprints");
    // The two keys are a path: the components list inside the componentstoignore table. Either one
    // missing throws.
    config.componentstoignore = find<Strings>(document, "componentstoignore", "components");
    config.rfcdata = find<RfcDataSection>(document, "rfcdata");
    config.rfc = find<std::vector<rfc>>(document, "rfc");
    config.pipeline = find<std::vector<pipeline>>(document, "pipeline");
    config.zephlane = find<ZephlaneSection>(document, "zephlane");
    // An absent table leaves the member empty; a present one must convert, so [proxy] without
    // server fails the whole document.
    if (document.contains("http"))
        config.http = find<HttpSection>(document, "http");
    if (document.contains("proxy"))
        config.proxy = find<Proxy>(document, "proxy");
    return config;
}

settings from<settings>::from_toml(const value& table)
{
    settings result;
    // The file holds UTF-8, which is also the file-system encoding.
    result.install = find<std::string>(table, "install");
    result.userdata = find<std::string>(table, "userdata");
    // Lock folders and logs would otherwise land below the working directory.
    if (result.userdata.empty())
        throw zl::abap::config::ConfigException("[settings] userdata is empty");
    if (!result.userdata.is_absolute())
        throw zl::abap::config::ConfigException(
            fmt::format("[settings] userdata is not an absolute path: {}", result.userdata.string()));
    result.key.hex = find<std::string>(table, "key");
    result.iv = find<std::string>(table, "iv");
    return result;
}

LoggingSection from<LoggingSection>::from_toml(const value& table)
{
    LoggingSection result;
    result.level = find<std::string>(table, "level");
    result.flushinterval = findOptionalSeconds(table, "flushinterval");
    result.flushlevel = findOptional<std::string>(table, "flushlevel");
    result.consolelevel = findOptional<std::string>(table, "consolelevel");
    result.retentionperiod = findOptionalInt32(table, "retentionperiod");
    return result;
}

FootprintsSection from<FootprintsSection>::from_toml(const value& table)
{
    FootprintsSection result;
    result.readstartdate = findOptional<std::string>(table, "readstartdate");
    result.readstarttime = findOptional<std::string>(table, "readstarttime");
    result.readtime = findOptional<std::string>(table, "readtime");
    result.testexecutionqueryingfreq = findSeconds(table, "testexecutionqueryingfreq");
    result.scmonrecollectionfreqmins = findOptionalInt32(table, "scmonrecollectionfreqmins");
    result.typequeries = find<std::vector<TypeQuery>>(table, "typequeries");
    return result;
}

RfcDataSection from<RfcDataSection>::from_toml(const value& table)
{
    RfcDataSection result;
    const value& prd = find(table, "prd");
    // retentionperiod is required for both prd and qas, although the key of the same name in
    // [logging] is optional.
    result.prd.retentionperiod = findInt32(prd, "retentionperiod");
    result.prd.typequeries = find<std::vector<TypeQuery>>(prd, "typequeries");
    const value& qas = find(table, "qas");
    result.qas.retentionperiod = findInt32(qas, "retentionperiod");
    result.qas.tables = find<Strings>(qas, "tables");
    const value& phd = find(table, "phd");
    result.phd.separators = find<Strings>(phd, "separators");
    result.phd.mnemonicfieldtokens = find<Strings>(phd, "mnemonicfieldtokens");
    result.phd.stepsfieldtokens = find<Strings>(phd, "stepsfieldtokens");
    result.phd.descriptionfieldtokens = find<Strings>(phd, "descriptionfieldtokens");
    return result;
}

TypeQuery from<TypeQuery>::from_toml(const value& table)
{
    TypeQuery result;
    result.type = find<std::string>(table, "type");
    result.query = find<std::string>(table, "query");
    return result;
}

rfc from<rfc>::from_toml(const value& table)
{
    rfc result;
    result.name = find<std::string>(table, "name");
    // Runs before the other keys are read, so a destination with a bad name and a missing hostname
    // is reported for its name.
    validateRfcName(result.name);
    result.hostname = find<std::string>(table, "hostname");
    result.sysnr = find<std::string>(table, "sysnr");
    result.client = find<std::string>(table, "client");
    result.language = find<std::string>(table, "language");
    result.username = find<std::string>(table, "username");
    result.password = find<std::string>(table, "password");
    result.router = findOptional<std::string>(table, "router");
    result.cachedusage = find<bool>(table, "cachedusage");
    result.maxretries = findOptionalInt32(table, "maxretries");
    result.retrieswait = findOptionalSeconds(table, "retrieswait");
    return result;
}

pipeline from<pipeline>::from_toml(const value& table)
{
    // Presence alone decides, before any value is read: `dev = 1` next to `qas` is refused for
    // having both keys, not for its type.
    const bool hasQas = table.contains("qas");
    const bool hasDev = table.contains("dev");
    if (hasQas && hasDev)
        throw ConfigException("Pipeline section must contain only one of 'qas' or 'dev'");
    if (!hasQas && !hasDev)
        throw ConfigException("Pipeline section must contain exactly one of 'qas' or 'dev'");
    // Exactly one of the keys exists here, so hasDev selects it. The value lands in the same
    // variable either way, and the flag handed on below tells the two apart: dev = 'D01' reaches
    // the constructor as its second argument with the flag true.
    auto qas = find<std::string>(table, hasDev ? "dev" : "qas");
    auto name = find<std::string>(table, "name");
    auto disablesetref = findOptional<bool>(table, "disablesetref");
    auto labid = find<std::string>(table, "labid");
    auto prd = find<std::string>(table, "prd");
    auto appname = find<std::string>(table, "appname");
    // The parameter order differs from the reading order, and five of the seven are strings, so a
    // swap would still compile. The constructor refuses bad names, which means a missing key is
    // reported before an invalid name.
    return pipeline(std::move(appname), std::move(qas), std::move(prd), std::move(labid), disablesetref,
                    std::move(name), hasDev);
}

ZephlaneSection from<ZephlaneSection>::from_toml(const value& table)
{
    ZephlaneSection result;
    result.token = find<std::string>(table, "token");
    result.delaybetweenmods = findOptionalSeconds(table, "delaybetweenmods");
    // Read at its full 64 bits, without the range check that the other integer keys go through:
    // 5000000000 is accepted here.
    result.clientattempts = findOptional<std::int64_t>(table, "clientattempts");
    return result;
}

HttpSection from<HttpSection>::from_toml(const value& table)
{
    HttpSection result;
    // contains throws toml::type_error on a value that is not a table, so `http = true` is refused
    // although this key is optional.
    result.disableSslCheck = findOptional<bool>(table, "disableSslCheck");
    return result;
}

Proxy from<Proxy>::from_toml(const value& table)
{
    auto server = find<std::string>(table, "server");
    auto username = findOptional<std::string>(table, "username");
    auto password = findOptional<std::string>(table, "password");
    // Absent credentials are passed on as they are; the constructor keeps them just as a pair, so
    // a username without a password ends up as no credentials.
    return Proxy(std::move(server), std::move(username), std::move(password));
}

} // namespace toml
