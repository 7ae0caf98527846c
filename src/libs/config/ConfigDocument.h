#pragma once
// A small ordered TOML document: what the configuration writer builds from the
// model and formats itself, so that sections and keys keep the order they are
// added in and each array keeps its layout.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zl::abap::config {

// Literal: written as a literal string when a one-line literal holds the text
// unchanged, else as a basic string. Basic: always a basic string with escapes.
enum class StringStyle { Literal, Basic };

// OnePerLine: each element on its own line, indented by 4 blanks, the closing
// bracket at column 0. Flowing: one line while the key line fits 80 columns,
// else one element per line.
enum class ArrayLayout { OnePerLine, Flowing };

struct TomlNode;
struct TomlEntry;

struct TomlString {
    std::string text;
    StringStyle style = StringStyle::Literal;
};

struct TomlArray {
    std::vector<TomlNode> items;
    ArrayLayout layout = ArrayLayout::Flowing;
};

// Written inline: { key = value, ... }.
struct TomlInlineTable {
    std::vector<TomlEntry> entries;
};

// Written under its own [header]; its plain keys first, then its sub-tables.
struct TomlTable {
    std::vector<TomlEntry> entries;

    TomlTable& add(std::string key, TomlNode node);
};

// Written as [[header]] tables; an empty one as an empty array ("key = []").
struct TomlTableArray {
    std::vector<TomlTable> tables;
};

struct TomlNode {
    std::variant<std::int64_t, bool, TomlString, TomlArray, TomlInlineTable, TomlTable, TomlTableArray> value;
};

struct TomlEntry {
    std::string key;
    TomlNode node;
};

using ConfigDocument = TomlTable;

TomlNode literalString(std::string text);
TomlNode basicString(std::string text);
TomlNode integer(std::int64_t value);
TomlNode boolean(bool value);

// The document as TOML text, ending with one line end. Throws ConfigException
// naming the key of a string that is not UTF-8 (the value itself is not shown:
// it may be a secret).
std::string formatConfigDocument(const ConfigDocument& document);

// True when a one-line literal string holds `text` unchanged: no apostrophe and
// no control character but tab.
bool literalStringHolds(std::string_view text);

} // namespace zl::abap::config
