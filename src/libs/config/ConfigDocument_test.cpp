/*
 * Pins the exact text formatConfigDocument gives for strings, arrays and tables, its refusal of
 * text that is not UTF-8, and which differences checkReadsBack accepts. Most cases go through
 * formatted, which wraps one node in a document with a single key, so the expected text is short
 * enough to compare whole.
 */
#include "ConfigDocument.h"
#include "ConfigExceptions.h"
#include "ConfigReadBack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace zl::abap::config;
using ::testing::HasSubstr;

namespace {

std::string formatted(const std::string& key, TomlNode node)
{
    ConfigDocument document;
    document.add(key, std::move(node));
    return formatConfigDocument(document);
}

} // namespace

TEST(ConfigDocument, AStringIsLiteralOnlyWhenAOneLineLiteralHoldsIt)
{
    const struct {
        std::string value;
        std::string written;
    } cases[] = {
        {"C:\\agent\\data", "'C:\\agent\\data'"},
        {"tab\there", "'tab\there'"},
        {"Grüße", "'Grüße'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"'''", "\"'''\""},
        {"a\rb", "\"a\\rb\""},
        {"\nfirst", "\"\\nfirst\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
        {"say \"x\" \\ y'", "\"say \\\"x\\\" \\\\ y'\""},
        {"\b\f", "\"\\b\\f\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted("k", literalString(c.value)), "k = " + c.written + "\n") << c.value;
        // Parsing the text again shows that the chosen form also means the same value to toml11.
        std::istringstream in(formatted("k", literalString(c.value)));
        EXPECT_EQ(toml::find<std::string>(toml::parse(in, "t"), "k"), c.value) << c.value;
    }
    // basicString keeps the double quotes even where a literal would hold the text.
    EXPECT_EQ(formatted("k", basicString("plain")), "k = \"plain\"\n");
}

TEST(ConfigDocument, ArraysFollowTheirLayout)
{
    TomlArray flowing{{basicString("A"), basicString("B")}, ArrayLayout::Flowing};
    EXPECT_EQ(formatted("tables", {flowing}), "tables = [\"A\", \"B\"]\n");

    // "tables = [", six items of 8 columns and one of 9 with their separators, "]": 80 columns.
    TomlArray full{{}, ArrayLayout::Flowing};
    for (int i = 0; i < 7; ++i)
        full.items.push_back(basicString(i < 6 ? "ABCDEF" : "ABCDEFG"));
    const std::string line = formatted("tables", {full});
    // 80 columns and the line end: the longest line that stays in one piece.
    EXPECT_EQ(line.size(), 81u) << line;
    // A comma, a blank and "X" in quotes add 5 columns, so the line would reach 85 and is broken
    // up.
    full.items.push_back(basicString("X"));
    EXPECT_THAT(formatted("tables", {full}), HasSubstr("tables = [\n    \"ABCDEF\",\n"));

    // One short item would fit on the key line, but this layout never joins lines.
    TomlArray perLine{{literalString("A")}, ArrayLayout::OnePerLine};
    EXPECT_EQ(formatted("components", {perLine}), "components = [\n    'A',\n]\n");
    EXPECT_EQ(formatted("components", {TomlArray{{}, ArrayLayout::OnePerLine}}), "components = []\n");
}

TEST(ConfigDocument, TablesGetHeadersAfterThePlainKeys)
{
    TomlTable inner;
    inner.add("x", integer(-5));
    TomlTable outer;
    outer.add("inner", {inner});
    TomlTable empty;
    TomlTableArray rows;
    rows.tables.push_back(inner);
    // An element without keys must still be written, or the array would read back one shorter.
    rows.tables.push_back(TomlTable{});
    ConfigDocument document;
    // Tables are added before plain keys on purpose: the plain keys move to the front, and each
    // group keeps the order of adding. outer holds only a sub-table and so gets no header of its
    // own.
    document.add("outer", {outer})
        .add("flag", boolean(true))
        .add("empty", {empty})
        .add("rows", {rows})
        .add("none", {TomlTableArray{}})
        .add("odd key", integer(1));
    EXPECT_EQ(formatConfigDocument(document), "flag = true\n"
                                              "none = []\n"
                                              "\"odd key\" = 1\n"
                                              "\n[outer.inner]\nx = -5\n"
                                              "\n[empty]\n"
                                              "\n[[rows]]\nx = -5\n"
                                              "\n[[rows]]\n");
}

TEST(ConfigDocument, TextThatIsNotUtf8IsRefusedNamingTheKey)
{
    TomlTable rfc;
    // 0xC3 opens a two-byte sequence, and '(' cannot continue it.
    rfc.add("password", literalString("secret\xC3("));
    TomlTableArray rfcs;
    // The empty first element puts the bad value in the second, which the message must call
    // rfc[2].
    rfcs.tables.push_back(TomlTable{});
    rfcs.tables.push_back(rfc);
    ConfigDocument document;
    document.add("rfc", {rfcs});
    try {
        formatConfigDocument(document);
        FAIL() << "nothing thrown";
    } catch (const ConfigException& e) {
        EXPECT_THAT(e.what(), HasSubstr("'rfc[2].password' is not valid UTF-8"));
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret")));
    }
}

TEST(CheckReadsBack, RefusesTextThatDoesNotReadBackAsTheValues)
{
    ConfigDocument document;
    document.add("name", literalString("it's"));
    const toml::value expected = toTomlValue(document);
    EXPECT_NO_THROW(checkReadsBack("name = \"it's\"\n", expected));
    EXPECT_NO_THROW(checkReadsBack("name = '''it's'''\n", expected)); // the string's form does not count
    // The literal ends after 'it', so the rest is a syntax error, which must also arrive as a
    // ConfigException.
    EXPECT_THROW(checkReadsBack("name = 'it's'\n", expected), ConfigException);
    // Valid TOML, but with another value.
    EXPECT_THROW(checkReadsBack("name = \"its\"\n", expected), ConfigException);
    // The expected key is right; the additional one alone must cause the refusal.
    EXPECT_THROW(checkReadsBack("name = \"it's\"\nmore = 1\n", expected), ConfigException);
}
