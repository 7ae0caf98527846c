#include "ConfigReadBack.h"

#include "ConfigExceptions.h"

#include <sstream>

namespace zl::abap::config {

namespace {

toml::value toTomlValue(const TomlNode& node);

toml::table toTomlTable(const std::vector<TomlEntry>& entries)
{
    toml::table table;
    for (const auto& [key, node] : entries)
        table.insert_or_assign(key, toTomlValue(node));
    return table;
}

toml::value toTomlValue(const TomlNode& node)
{
    return std::visit(
        [](const auto& value) -> toml::value {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>) {
                return toml::value(value);
            } else if constexpr (std::is_same_v<T, TomlString>) {
                return toml::value(value.text);
            } else if constexpr (std::is_same_v<T, TomlArray>) {
                toml::array items;
                for (const auto& item : value.items)
                    items.push_back(toTomlValue(item));
                return toml::value(std::move(items));
            } else if constexpr (std::is_same_v<T, TomlTableArray>) {
                toml::array items;
                for (const auto& table : value.tables)
                    items.push_back(toml::value(toTomlTable(table.entries)));
                return toml::value(std::move(items));
            } else {
                return toml::value(toTomlTable(value.entries));
            }
        },
        node.value);
}

} // namespace

toml::value toTomlValue(const ConfigDocument& document) { return toml::value(toTomlTable(document.entries)); }

bool sameTomlValues(const toml::value& left, const toml::value& right)
{
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case toml::value_t::string:
        return left.as_string().str == right.as_string().str;
    case toml::value_t::array: {
        const auto& a = left.as_array();
        const auto& b = right.as_array();
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameTomlValues);
    }
    case toml::value_t::table: {
        const auto& a = left.as_table();
        const auto& b = right.as_table();
        if (a.size() != b.size())
            return false;
        for (const auto& [key, value] : a) {
            const auto found = b.find(key);
            if (found == b.end() || !sameTomlValues(value, found->second))
                return false;
        }
        return true;
    }
    default:
        return left == right;
    }
}

void checkReadsBack(const std::string& text, const toml::value& expected)
{
    bool same = false;
    try {
        std::istringstream in(text);
        same = sameTomlValues(toml::parse(in, "formatted configuration"), expected);
    } catch (const std::exception&) {
        same = false;
    }
    if (!same)
        throw ConfigException("The formatted configuration does not read back as the values it was made from; "
                              "the configuration file was not changed");
}

} // namespace zl::abap::config
