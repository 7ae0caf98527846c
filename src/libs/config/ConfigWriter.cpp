/*
 * Turns the typed configuration model into an ordered TOML document and puts that document on disk
 * in place of the old file. Small builders pick the quoting style and array layout of their
 * section's keys, and toToml joins their tables in file order. On the way to disk the document is
 * formatted once, the text is checked against the document's values, and the same text then
 * replaces the file, all under the exclusive lock when the call comes through writeConfig.
 * loadConfig is the way back, from file to model.
 */
#include "ConfigWriter.h"

#include "ConfigFileReplace.h"
#include "ConfigFromToml.h"
#include "ConfigReadBack.h"
#include "ConfigReader.h"

namespace zl::abap::config {

namespace fs = std::filesystem;

namespace {

// One style and one layout hold for the whole array. An empty vector gives an array without items,
// which is written as [].
TomlNode strings(const std::vector<std::string>& values, StringStyle style, ArrayLayout layout)
{
    TomlArray array{{}, layout};
    for (const auto& value : values)
        array.items.push_back({TomlString{value, style}});
    return {std::move(array)};
}

// Each pair becomes an inline table with the keys type and query, in that order, on a line of its
// own.
TomlNode typeQueries(const std::vector<TypeQuery>& queries)
{
    TomlArray array{{}, ArrayLayout::OnePerLine};
    for (const auto& [type, query] : queries) {
        TomlInlineTable entry;
        entry.entries.push_back({"type", literalString(type)});
        entry.entries.push_back({"query", literalString(query)});
        array.items.emplace_back().value = std::move(entry);
    }
    return {std::move(array)};
}

// make runs only for a set value, so an unset member leaves no key at all. Set but empty still
// counts as set: an optional holding "" is written as an empty string.
template <typename T, typename Make> void addIfSet(TomlTable& table, std::string key, const std::optional<T>& value, Make make)
{
    if (value)
        table.add(std::move(key), make(*value));
}

// The unit is dropped: 60 s becomes the plain number 60, so the reader has to take the key as
// seconds again.
TomlNode seconds(std::chrono::seconds value) { return integer(value.count()); }

TomlTable settingsTable(const settings& s)
{
    TomlTable table;
    // Paths keep their native form.
    table.add("install", literalString(s.install.string()))
        .add("userdata", literalString(s.userdata.string()))
        .add("key", literalString(s.key.hex))
        .add("iv", literalString(s.iv));
    return table;
}

// Unset members stay out of the file instead of being filled with a default, so defaults applied
// where the section is used, such as "info" for flushlevel, are not frozen into it.
TomlTable loggingTable(const LoggingSection& logging)
{
    TomlTable table;
    table.add("level", literalString(logging.level));
    addIfSet(table, "flushinterval", logging.flushinterval, seconds);
    addIfSet(table, "flushlevel", logging.flushlevel, literalString);
    addIfSet(table, "consolelevel", logging.consolelevel, literalString);
    addIfSet(table, "retentionperiod", logging.retentionperiod, integer);
    return table;
}

// The three read* values are basic strings, so an empty readtime comes out as "" where the literal
// strings elsewhere give ''. scmonrecollectionfreqmins is written as the bare number, without
// passing through seconds.
TomlTable footprintsTable(const FootprintsSection& footprints)
{
    TomlTable table;
    table.add("testexecutionqueryingfreq", seconds(footprints.testexecutionqueryingfreq))
        .add("typequeries", typeQueries(footprints.typequeries));
    addIfSet(table, "scmonrecollectionfreqmins", footprints.scmonrecollectionfreqmins, integer);
    addIfSet(table, "readstartdate", footprints.readstartdate, basicString);
    addIfSet(table, "readstarttime", footprints.readstarttime, basicString);
    addIfSet(table, "readtime", footprints.readtime, basicString);
    return table;
}

// The outer table holds nothing but its three subtables, so the text has the headers
// [rfcdata.prd], [rfcdata.qas] and [rfcdata.phd] and no [rfcdata] of its own.
TomlTable rfcdataTable(const RfcDataSection& rfcdata)
{
    const auto flowing = [](const std::vector<std::string>& values) {
        return strings(values, StringStyle::Basic, ArrayLayout::Flowing);
    };
    TomlTable prd;
    prd.add("retentionperiod", integer(rfcdata.prd.retentionperiod)).add("typequeries", typeQueries(rfcdata.prd.typequeries));
    TomlTable qas;
    qas.add("retentionperiod", integer(rfcdata.qas.retentionperiod)).add("tables", flowing(rfcdata.qas.tables));
    TomlTable phd;
    phd.add("separators", flowing(rfcdata.phd.separators))
        .add("mnemonicfieldtokens", flowing(rfcdata.phd.mnemonicfieldtokens))
        .add("stepsfieldtokens", flowing(rfcdata.phd.stepsfieldtokens))
        .add("descriptionfieldtokens", flowing(rfcdata.phd.descriptionfieldtokens));
    TomlTable table;
    table.add("prd", {std::move(prd)}).add("qas", {std::move(qas)}).add("phd", {std::move(phd)});
    return table;
}

TomlTable rfcTable(const rfc& destination)
{
    TomlTable table;
    table.add("name", literalString(destination.name))
        .add("hostname", literalString(destination.hostname))
        .add("sysnr", literalString(destination.sysnr))
        .add("client", literalString(destination.client))
        .add("language", literalString(destination.language))
        .add("username", literalString(destination.username))
        .add("password", literalString(destination.password))
        .add("cachedusage", boolean(destination.cachedusage));
    addIfSet(table, "router", destination.router, literalString);
    addIfSet(table, "maxretries", destination.maxretries, integer);
    addIfSet(table, "retrieswait", destination.retrieswait, seconds);
    return table;
}

// The member qas is written under one of two keys, chosen by isDev: with qas "D01" and isDev true
// the line is dev = 'D01', otherwise qas = 'D01'. The two keys do not appear together.
TomlTable pipelineTable(const pipeline& p)
{
    TomlTable table;
    table.add("appname", literalString(p.appname))
        .add("prd", literalString(p.prd))
        .add("labid", literalString(p.labid))
        .add("name", literalString(p.name))
        .add(p.isDev ? "dev" : "qas", literalString(p.qas));
    addIfSet(table, "disablesetref", p.disablesetref, boolean);
    return table;
}

TomlTable zephlaneTable(const ZephlaneSection& zephlane)
{
    TomlTable table;
    table.add("token", literalString(zephlane.token));
    addIfSet(table, "delaybetweenmods", zephlane.delaybetweenmods, seconds);
    addIfSet(table, "clientattempts", zephlane.clientattempts, integer);
    return table;
}

TomlTable httpTable(const HttpSection& http)
{
    TomlTable table;
    addIfSet(table, "disableSslCheck", http.disableSslCheck, boolean);
    return table;
}

TomlTable proxyTable(const Proxy& proxy)
{
    TomlTable table;
    table.add("server", literalString(proxy.server));
    addIfSet(table, "username", proxy.username, literalString);
    addIfSet(table, "password", proxy.password, literalString);
    return table;
}

// Keeps the order of the vector. An empty vector still yields a node, written as name = [],
// because a [[name]] header cannot express an array without tables.
template <typename T, typename Make> TomlNode tableArray(const std::vector<T>& items, Make make)
{
    TomlTableArray array;
    for (const auto& item : items)
        array.tables.push_back(make(item));
    return {std::move(array)};
}

} // namespace

// The order of the add calls sets the order of the sections in the file; moving one changes the
// text of every written configuration.
ConfigDocument toToml(const G_Config& config)
{
    ConfigDocument document;
    addIfSet(document, "version", config.version, integer);
    TomlTable componentstoignore;
    componentstoignore.add("components",
                           strings(config.componentstoignore, StringStyle::Literal, ArrayLayout::OnePerLine));
    document.add("settings", {settingsTable(config.settings)})
        .add("logging", {loggingTable(config.logging)})
        .add("footprints", {footprintsTable(config.footprints)})
        .add("componentstoignore", {std::move(componentstoignore)})
        .add("rfcdata", {rfcdataTable(config.rfcdata)})
        .add("rfc", tableArray(config.rfc, rfcTable))
        .add("pipeline", tableArray(config.pipeline, pipelineTable))
        .add("zephlane", {zephlaneTable(config.zephlane)});
    // Whether the section exists is itself part of the model: a set but empty http is written as a
    // bare [http] header, an unset one not at all, so reading back restores the difference.
    if (config.http)
        document.add("http", {httpTable(*config.http)});
    if (config.proxy)
        document.add("proxy", {proxyTable(*config.proxy)});
    return document;
}

void replaceConfigFile(const ConfigDocument& document, const fs::path& configPath)
{
    const std::string text = formatConfigDocument(document);
    // Must come before the replacement: an exception from here or from formatting leaves the file
    // untouched. The string checked is the very one written next.
    checkReadsBack(text, toTomlValue(document));
    replaceConfigText(configPath, text);
}

void writeConfig(const ConfigDocument& document, const fs::path& configPath)
{
    withExclusiveConfigLock(configPath, [&] { replaceConfigFile(document, configPath); });
}

// This read is also what a later writeConfig in the same process is measured against when it looks
// for changes made by others.
G_Config loadConfig(const fs::path& configPath) { return toml::get<G_Config>(parseConfig(configPath)); }

} // namespace zl::abap::config
