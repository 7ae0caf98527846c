/*
 * Converts the document section by section, so that damage in one section costs that section and
 * not the whole configuration. Sections handed to the helper end up either fully converted or at
 * their defaults, never half filled; the others let their exceptions through.
 */
#include "ConfigLenientReader.h"

#include "ConfigFromToml.h"

#include <exception>

namespace zl::abap::config {

namespace {

template <typename T> void convertOrKeepDefault(T& member, const toml::value& document, const char* key)
{
    try {
        member = toml::find<T>(document, key);
    } catch (const std::exception&) {
        // The unit of loss is the whole member: one [[rfc]] entry without a password empties the
        // entire list of destinations.
        member = T{};
    }
}

} // namespace

G_Config loadConfigWithDefaults(const toml::value& document)
{
    G_Config config;
    if (document.contains("version"))
        config.version = toInt32(toml::find(document, "version"));
    convertOrKeepDefault(config.settings, document, "settings");
    convertOrKeepDefault(config.logging, document, "logging");
    convertOrKeepDefault(config.footprints, document, "footprints");
    config.componentstoignore = toml::find<std::vector<std::string>>(document, "componentstoignore", "components");
    convertOrKeepDefault(config.rfcdata, document, "rfcdata");
    convertOrKeepDefault(config.rfc, document, "rfc");
    convertOrKeepDefault(config.pipeline, document, "pipeline");
    convertOrKeepDefault(config.zephlane, document, "zephlane");
    if (document.contains("http"))
        config.http = toml::find<HttpSection>(document, "http");
    if (document.contains("proxy"))
        config.proxy = toml::find<Proxy>(document, "proxy");
    return config;
}

} // namespace zl::abap::config
