/*
 * Turns an ordered tree of nodes into TOML text. formatConfigDocument uses a new Formatter per
 * call: writeTable walks the tables depth first and appends to out_, while formatValue and its
 * helpers return the text of one value. Two names go down with the walk, one quoted as headers
 * need it and one plain for error messages. In each table the key = value lines must come before
 * the sub-tables, because TOML assigns a line to the last header above it.
 */
#include "ConfigDocument.h"

#include "ConfigExceptions.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace zl::abap::config {

// Appends without looking for the key, so the caller must keep keys unique. Returning the table
// allows chained calls.
TomlTable& TomlTable::add(std::string key, TomlNode node)
{
    entries.push_back({std::move(key), std::move(node)});
    return *this;
}

TomlNode literalString(std::string text) { return {TomlString{std::move(text), StringStyle::Literal}}; }
TomlNode basicString(std::string text) { return {TomlString{std::move(text), StringStyle::Basic}}; }
TomlNode integer(std::int64_t value) { return {value}; }
TomlNode boolean(bool value) { return {value}; }

bool literalStringHolds(std::string_view text)
{
    return std::ranges::none_of(text, [](char c) {
        // Where char is signed, the bytes of 'ü' are negative and would pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return c == '\'' || (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

namespace {

// Compared with sizes in bytes, so a line with non-ASCII text may break before it looks 80 columns
// wide.
constexpr std::size_t kLineWidth = 80;

std::string escapeBasic(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out;
}

// An empty key has no bare form and has to be quoted.
bool isBareKey(std::string_view key)
{
    return !key.empty() && std::ranges::all_of(key, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string formatKey(std::string_view key) { return isBareKey(key) ? std::string(key) : '"' + escapeBasic(key) + '"'; }

// Each key is quoted by itself: 'a.b' under 'outer' gives outer."a.b", which stays two levels deep
// instead of three.
std::string joinPath(const std::string& path, const std::string& key)
{
    return path.empty() ? formatKey(key) : path + '.' + formatKey(key);
}

// Keys that are written as key = value lines; the rest get headers.
bool isPlainEntry(const TomlNode& node)
{
    if (std::holds_alternative<TomlTable>(node.value))
        return false;
    // With no element there is no [[header]] to write, so an empty array of tables needs a key =
    // [] line to appear at all.
    if (const auto* tables = std::get_if<TomlTableArray>(&node.value))
        return tables->tables.empty();
    return true;
}

// Good for one document, since format moves the collected text out.
class Formatter {
public:
    std::string format(const ConfigDocument& document)
    {
        writeTable(document, "", "", false);
        return std::move(out_);
    }

private:
    // `where` names the table for messages: its path, with the 1-based number of
    // an element of an array of tables.
    void writeTable(const TomlTable& table, const std::string& path, const std::string& where, bool arrayElement)
    {
        const bool hasPlain = std::ranges::any_of(table.entries, [](const TomlEntry& e) { return isPlainEntry(e.node); });
        const bool hasSub = !std::ranges::all_of(table.entries, [](const TomlEntry& e) { return isPlainEntry(e.node); });
        // A table with nothing but sub-tables needs no header, as [outer.inner] defines outer too.
        // An empty table and an array element always get theirs; without it they would be missing
        // when the text is read back.
        if (!path.empty() && (hasPlain || !hasSub || arrayElement)) {
            if (!out_.empty())
                out_ += '\n';
            out_ += arrayElement ? "[[" + path + "]]\n" : "[" + path + "]\n";
        }
        for (const auto& [key, node] : table.entries)
            if (isPlainEntry(node)) {
                const std::string prefix = formatKey(key) + " = ";
                // The prefix length tells a flowing array how much of the line is already used.
                out_ += prefix + formatValue(node, qualified(where, key), prefix.size()) + '\n';
            }
        for (const auto& [key, node] : table.entries) {
            if (isPlainEntry(node))
                continue;
            if (const auto* sub = std::get_if<TomlTable>(&node.value)) {
                writeTable(*sub, joinPath(path, key), qualified(where, key), false);
            } else {
                const auto& tables = std::get<TomlTableArray>(node.value).tables;
                // An element is written with all its sub-tables before the next one starts,
                // because [rows.x] belongs to the latest [[rows]] above it.
                for (std::size_t i = 0; i < tables.size(); ++i)
                    writeTable(tables[i], joinPath(path, key), fmt::format("{}[{}]", qualified(where, key), i + 1), true);
            }
        }
    }

    static std::string qualified(const std::string& where, const std::string& key)
    {
        return where.empty() ? key : where + '.' + key;
    }

    // `column` is where the value starts on its line.
    std::string formatValue(const TomlNode& node, const std::string& where, std::size_t column) const
    {
        return std::visit(
            [&](const auto& value) -> std::string {
                using T = std::decay_t<decltype(value)>;
                // The choice is made at compile time because each branch compiles only for its own
                // type. A table that arrives here sits inside an array or an inline table, where
                // no header is possible, so it is written inline.
                if constexpr (std::is_same_v<T, std::int64_t>)
                    return std::to_string(value);
                else if constexpr (std::is_same_v<T, bool>)
                    return value ? "true" : "false";
                else if constexpr (std::is_same_v<T, TomlString>)
                    return formatString(value, where);
                else if constexpr (std::is_same_v<T, TomlArray>)
                    return formatArray(value, where, column);
                else if constexpr (std::is_same_v<T, TomlInlineTable>)
                    return formatInline(value.entries, where);
                else if constexpr (std::is_same_v<T, TomlTable>)
                    return formatInline(value.entries, where);
                else
                    return formatTableArrayInline(value, where);
            },
            node.value);
    }

    static std::string formatString(const TomlString& value, const std::string& where)
    {
        if (util::firstInvalidUtf8(value.text))
            throw ConfigException(fmt::format(
                "The value of '{}' is not valid UTF-8 text; the configuration file was not changed", where));
        // Literal is a preference: "it's" contains an apostrophe and falls through to the basic
        // form.
        if (value.style == StringStyle::Literal && literalStringHolds(value.text))
            return '\'' + value.text + '\'';
        return '"' + escapeBasic(value.text) + '"';
    }

    std::string formatArray(const TomlArray& array, const std::string& where, std::size_t column) const
    {
        std::vector<std::string> items;
        // Items are measured as if each stood on its own line behind 4 blanks, since the layout of
        // the outer array is not yet decided.
        for (std::size_t i = 0; i < array.items.size(); ++i)
            items.push_back(formatValue(array.items[i], fmt::format("{}[{}]", where, i + 1), 4));
        if (array.layout == ArrayLayout::Flowing) {
            std::string line = "[" + fmt::format("{}", fmt::join(items, ", ")) + "]";
            // For 'tables = ' the column is 9, so a bracketed list of 71 bytes still fits and one
            // of 72 does not. A line end inside means that a nested array was already broken up,
            // and then this one is too.
            if (column + line.size() <= kLineWidth && line.find('\n') == std::string::npos)
                return line;
        }
        return onePerLine(items);
    }

    std::string formatInline(const std::vector<TomlEntry>& entries, const std::string& where) const
    {
        if (entries.empty())
            return "{}";
        std::vector<std::string> parts;
        // Column 0 is passed because the position within the line is unknown until the parts are
        // joined; a nested array is therefore measured by its own length alone.
        for (const auto& [key, node] : entries)
            parts.push_back(formatKey(key) + " = " + formatValue(node, qualified(where, key), 0));
        return "{ " + fmt::format("{}", fmt::join(parts, ", ")) + " }";
    }

    // Only an array of tables inside an array or an inline table lands here.
    std::string formatTableArrayInline(const TomlTableArray& array, const std::string& where) const
    {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < array.tables.size(); ++i)
            items.push_back(formatInline(array.tables[i].entries, fmt::format("{}[{}]", where, i + 1)));
        return onePerLine(items);
    }

    static std::string onePerLine(const std::vector<std::string>& items)
    {
        if (items.empty())
            return "[]";
        std::string text = "[\n";
        // TOML allows the comma after the last element of an array.
        for (const auto& item : items)
            text += "    " + item + ",\n";
        return text + "]";
    }

    std::string out_;
};

} // namespace

std::string formatConfigDocument(const ConfigDocument& document) { return Formatter().format(document); }

} // namespace zl::abap::config
