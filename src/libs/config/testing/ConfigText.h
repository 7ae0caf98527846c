#pragma once
// Test support: config.toml texts built from the smallest valid sections, with
// chosen sections replaced, left out ("") or added.
#include <map>
#include <sstream>
#include <string>
#include <toml.hpp>
#include <utility>
#include <vector>

namespace zl::abap::testing {

using ConfigSections = std::vector<std::pair<std::string, std::string>>;

inline ConfigSections minimalConfigSections()
{
    return {
        {"version", "version = 2\n"},
        {"rfc", "rfc = []\n"},
        {"pipeline", "pipeline = []\n"},
        {"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '/srv/agent'\nkey = ''\niv = ''\n"},
        {"logging", "[logging]\nlevel = 'info'\n"},
        {"footprints", "[footprints]\ntestexecutionqueryingfreq = 60\ntypequeries = []\n"},
        {"componentstoignore", "[componentstoignore]\ncomponents = []\n"},
        {"rfcdata.prd", "[rfcdata.prd]\nretentionperiod = 1\ntypequeries = []\n"},
        {"rfcdata.qas", "[rfcdata.qas]\nretentionperiod = 1\ntables = []\n"},
        {"rfcdata.phd", "[rfcdata.phd]\nseparators = []\nmnemonicfieldtokens = []\nstepsfieldtokens = []\n"
                        "descriptionfieldtokens = []\n"},
        {"zephlane", "[zephlane]\ntoken = 'T'\n"},
    };
}

// The minimal text with the named sections replaced (an empty text leaves one out)
// and unknown names appended. Top-level keys are written before the first table.
inline std::string configText(const std::map<std::string, std::string>& changes = {})
{
    ConfigSections sections = minimalConfigSections();
    for (const auto& [name, text] : changes) {
        bool replaced = false;
        for (auto& section : sections)
            if (section.first == name) {
                section.second = text;
                replaced = true;
            }
        if (!replaced)
            sections.emplace_back(name, text);
    }
    std::string plain;
    std::string tables;
    for (const auto& [name, text] : sections)
        (text.starts_with("[") ? tables : plain) += text;
    return plain + tables;
}

inline toml::value parseConfigText(const std::string& text)
{
    std::istringstream in(text);
    return toml::parse(in, "config.toml");
}

} // namespace zl::abap::testing
