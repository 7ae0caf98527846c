/*
 * Reads the configuration together with its comments and writes a changed document back. A write
 * works on a copy: its strings get their form, it is formatted, the text is checked against it,
 * and only then is the file replaced. replaceConfigFile takes no lock, so its caller must hold the
 * exclusive one; writeConfig takes that lock around it.
 */
#include "CommentedConfig.h"

#include "ConfigDocument.h"
#include "ConfigExceptions.h"
#include "ConfigFileReplace.h"
#include "ConfigFileText.h"
#include "ConfigFromToml.h"
#include "ConfigReadBack.h"
#include "util/TextConversion.h"

#include <fmt/format.h>
#include <sstream>

namespace zl::abap::config {

namespace fs = std::filesystem;

namespace {

std::string qualified(const std::string& where, const std::string& key)
{
    return where.empty() ? key : where + '.' + key;
}

// Chooses each string's form as the writer of the model does and refuses text
// that is not UTF-8 (toml11 cannot read it back).
void prepareStrings(CommentedDocument& value, const std::string& where)
{
    if (value.is_string()) {
        auto& text = value.as_string();
        if (util::firstInvalidUtf8(text.str))
            throw ConfigException(fmt::format(
                "The value of '{}' is not valid UTF-8 text; the configuration file was not changed", where));
        text.kind = literalStringHolds(text.str) ? toml::string_t::literal : toml::string_t::basic;
    } else if (value.is_array()) {
        // Elements count from 1 in messages: the second item of 'rfc' is 'rfc[2]'.
        auto& items = value.as_array();
        for (std::size_t i = 0; i < items.size(); ++i)
            prepareStrings(items[i], fmt::format("{}[{}]", where, i + 1));
    } else if (value.is_table()) {
        for (auto& [key, item] : value.as_table())
            prepareStrings(item, qualified(where, key));
    }
}

} // namespace

CommentedDocument parseConfigWithComments(const fs::path& configPath)
{
    std::istringstream text(readConfigTextShared(configPath));
    // The path is only the source name for toml11's error messages; the text is already in memory.
    return toml::parse<toml::preserve_comments>(text, configPath.string());
}

int getConfigVersion(const CommentedDocument& document)
{
    if (!document.contains("version"))
        return 0;
    return toInt32(toml::value(toml::find(document, "version")));
}

void replaceConfigFile(const CommentedDocument& document, const fs::path& configPath)
{
    // prepareStrings changes strings in place, so the caller's document is left as it was.
    CommentedDocument prepared = document;
    prepareStrings(prepared, "");
    const std::string text = toml::format(prepared);
    // Done before the disk is touched, so a failed check leaves the old file in place.
    checkReadsBack(text, toml::value(prepared));
    replaceConfigText(configPath, text);
}

void writeConfig(const CommentedDocument& document, const fs::path& configPath)
{
    withExclusiveConfigLock(configPath, [&] { replaceConfigFile(document, configPath); });
}

} // namespace zl::abap::config
