/*
 * Checks the strict conversion from TOML text to the model: a full fixture against a model built
 * by hand, absent optional parts, credential pairing, integer limits, name rules, and a table of
 * broken documents. Tests that need a variant take the complete text from configText and replace
 * sections of it by name; an empty replacement leaves the section out. The rest of the text stays
 * valid, so a failure can be put down to the replaced part.
 */
#include "ConfigExceptions.h"
#include "ConfigFromToml.h"
#include "testing/ConfigText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap::config;
using zl::abap::testing::configText;
using zl::abap::testing::parseConfigText;
using std::chrono::seconds;
using ::testing::HasSubstr;

namespace {

G_Config convert(const std::string& text) { return toml::get<G_Config>(parseConfigText(text)); }

// The model that full_config.toml must produce, written out by hand so that the expectation does
// not depend on the conversion. The brace lists go by position, so a member inserted into a struct
// shifts the values behind it.
G_Config expectedFullConfig()
{
    G_Config c;
    c.version = 2;
    // The ".." stays in the path: the conversion assigns userdata as written and does not
    // normalise it.
    c.settings = {"/opt/zephlane/abap-agent", "/var/lib/zephlane/../zephlane//data", {"0A1B2C"},
                  "00112233445566778899AABBCCDDEEFF"};
    c.logging = {"debug", seconds(7), "warning", "off", 30};
    c.footprints = {"20240131", "235959", "000500", seconds(20), 15, {{"PROG", "Z*"}, {"ALL", "/CORVA/*"}}};
    // "Grüße" in UTF-8. The literal is split before the last letter because a hex escape takes in
    // all following hex digits, and "\x9Fe" would be read as one escape too large for a char.
    c.componentstoignore = {"SAP_BASIS", "SAP_ABA", "Gr\xC3\xBC\xC3\x9F" "e"};
    c.rfcdata.prd = {13, {{"FUNC", "Z?FUNC*"}}};
    c.rfcdata.qas = {2, {"TADIR", "TDEVC"}};
    c.rfcdata.phd = {{";", "\t"}, {"Mnemonic", "Object"}, {"Steps"}, {"Description", "Text"}};
    // The first entry sets all optional members, the second none of them, which covers both
    // outcomes of each optional key in one file.
    c.rfc = {
        {"QAS", "qas.example.com", "00", "100", "EN", "ENCUSER", "ENCPASS", "/H/router.example.com/S/3299/H/", false, 3,
         seconds(2)},
        {"PRD", "prd.example.com", "01", "200", "DE", "u", "p", std::nullopt, true, std::nullopt, std::nullopt},
    };
    // The second comes from a `dev` key: "D01" sits in the place of the qas value, and the
    // trailing true marks it.
    c.pipeline = {
        pipeline("Finance", "QAS", "PRD", "lab-1", true, "FIN_1.a-b", false),
        pipeline("Logistics", "D01", "PRD", "lab-2", std::nullopt, "LOG", true),
    };
    c.zephlane = {"ENCTOKEN", seconds(60), 5000000000LL};
    c.http = HttpSection{true};
    c.proxy = Proxy("http://proxy.example.com:3128", "ENCPROXYUSER", "ENCPROXYPASS");
    return c;
}

} // namespace

TEST(ConfigFromToml, TheFullFixtureGivesTheExpectedModel)
{
    // Parsed straight from disk, without the lock and the UTF-8 and nesting checks of
    // readConfigTextShared; this test is about the conversion.
    const G_Config actual = toml::get<G_Config>(toml::parse(ZL_SOURCE_DIR "/src/libs/config/testdata/full_config.toml"));
    const G_Config expected = expectedFullConfig();
    // Section by section, so a failure names the section.
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.settings, expected.settings);
    EXPECT_EQ(actual.logging, expected.logging);
    EXPECT_EQ(actual.footprints, expected.footprints);
    EXPECT_EQ(actual.componentstoignore, expected.componentstoignore);
    EXPECT_EQ(actual.rfcdata, expected.rfcdata);
    EXPECT_EQ(actual.rfc, expected.rfc);
    EXPECT_EQ(actual.pipeline, expected.pipeline);
    EXPECT_EQ(actual.zephlane, expected.zephlane);
    EXPECT_EQ(actual.http, expected.http);
    EXPECT_EQ(actual.proxy, expected.proxy);
    // Also catches a difference in a member that has no line above, as long as the model's
    // operator== compares it.
    EXPECT_EQ(actual, expected);
}

TEST(ConfigFromToml, AbsentOptionalKeysStayAbsent)
{
    // The destination and the pipeline here carry their required keys and nothing else, which also
    // shows which keys those are.
    const G_Config c = convert(configText({{"version", ""},
                                           {"rfc", "[[rfc]]\nname = 'A'\nhostname = 'h'\nsysnr = '00'\nclient = '1'\n"
                                                   "language = 'EN'\nusername = 'u'\npassword = 'p'\ncachedusage = false\n"},
                                           {"pipeline", "[[pipeline]]\nqas = 'A'\nname = 'P'\nlabid = 'l'\nprd = 'A'\n"
                                                        "appname = 'app'\n"}}));
    EXPECT_FALSE(c.version);
    EXPECT_FALSE(c.logging.flushinterval || c.logging.flushlevel || c.logging.consolelevel || c.logging.retentionperiod);
    EXPECT_FALSE(c.footprints.readstartdate || c.footprints.readstarttime || c.footprints.readtime ||
                 c.footprints.scmonrecollectionfreqmins);
    ASSERT_EQ(c.rfc.size(), 1u);
    EXPECT_FALSE(c.rfc[0].router || c.rfc[0].maxretries || c.rfc[0].retrieswait);
    ASSERT_EQ(c.pipeline.size(), 1u);
    EXPECT_FALSE(c.pipeline[0].disablesetref);
    EXPECT_FALSE(c.pipeline[0].isDev);
    EXPECT_FALSE(c.zephlane.delaybetweenmods || c.zephlane.clientattempts);
    EXPECT_FALSE(c.http);
    EXPECT_FALSE(c.proxy);
    EXPECT_TRUE(c.settings.key.empty());
}

TEST(ConfigFromToml, AnHttpTableWithoutItsKeyDiffersFromNoTable)
{
    const G_Config c = convert(configText({{"http", "[http]\n"}}));
    // Two levels of optional: the table is there, so c.http holds a section, while the flag inside
    // that section is absent.
    ASSERT_TRUE(c.http);
    EXPECT_FALSE(c.http->disableSslCheck);
}

TEST(ConfigFromToml, ProxyCredentialsCountOnlyTogether)
{
    const struct {
        std::string table;
        std::optional<std::string> username;
    } cases[] = {
        {"[proxy]\nserver = 's'\nusername = 'u'\n", std::nullopt},
        {"[proxy]\nserver = 's'\npassword = 'p'\n", std::nullopt},
        {"[proxy]\nserver = 's'\n", std::nullopt},
        {"[proxy]\nserver = 's'\nusername = 'u'\npassword = 'p'\n", "u"},
    };
    for (const auto& c : cases) {
        const G_Config config = convert(configText({{"proxy", c.table}}));
        ASSERT_TRUE(config.proxy) << c.table;
        EXPECT_EQ(config.proxy->server, "s");
        EXPECT_EQ(config.proxy->username, c.username) << c.table;
        // Whether a password is expected follows from the username column: a lone 'u' and a lone
        // 'p' both give neither, the pair gives both.
        EXPECT_EQ(config.proxy->password.has_value(), c.username.has_value()) << c.table;
    }
}

TEST(ConfigFromToml, IntegerWidths)
{
    // clientattempts lies above 2147483647 and is kept whole; the other two sit exactly on the
    // largest and the smallest 32-bit value, showing that both limits belong to the range.
    const G_Config c = convert(configText(
        {{"zephlane", "[zephlane]\ntoken = ''\nclientattempts = 5000000000\ndelaybetweenmods = 2147483647\n"},
         {"logging", "[logging]\nlevel = 'info'\nretentionperiod = -2147483648\n"}}));
    EXPECT_EQ(c.zephlane.clientattempts, 5000000000LL);
    EXPECT_EQ(c.zephlane.delaybetweenmods, seconds(2147483647));
    EXPECT_EQ(c.logging.retentionperiod, std::numeric_limits<std::int32_t>::min());
}

TEST(ConfigFromToml, PipelineNames)
{
    EXPECT_NO_THROW(validatePipelineName("PRD_1.a-b"));
    // Dots are allowed characters, and three of them name no special folder; "." and ".." are
    // refused as whole names.
    EXPECT_NO_THROW(validatePipelineName("..."));
    // Besides the two folder names: empty, a blank, a letter outside ASCII (two bytes in UTF-8),
    // both slashes and a colon.
    for (const std::string bad : {"", "a b", "\xC3\xBC", ".", "..", "a/b", "a\\b", "a:b"}) {
        try {
            validatePipelineName(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ConfigException& e) {
            EXPECT_STREQ(e.what(), ("Invalid pipeline name '" + bad + "'. Allowed characters: A-Za-z0-9._-").c_str());
        }
    }
    // The constructor validates too, so a pipeline built in code without a TOML file is held to
    // the same rule.
    EXPECT_THROW(pipeline("a", "Q", "P", "l", std::nullopt, "bad name", false), ConfigException);
}

TEST(ConfigFromToml, RfcNamesFollowThePipelineRule)
{
    EXPECT_NO_THROW(validateRfcName("QAS_100.a-b"));
    for (const std::string bad : {"", "Q A", "../x", ".", "..", "a/b"}) {
        try {
            validateRfcName(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ConfigException& e) {
            EXPECT_STREQ(e.what(), ("Invalid rfc name '" + bad + "'. Allowed characters: A-Za-z0-9._-").c_str());
        }
    }
}

namespace {

// The three kinds correspond to ConfigException, std::out_of_range and toml::type_error, in that
// order; the catch clauses of the test below tie each exception to its kind.
enum class Failure { ConfigError, MissingKey, WrongType };

struct BrokenCase {
    const char* what;
    std::map<std::string, std::string> changes;
    Failure failure;
    std::string text; // the whole message for ConfigException, a part of it otherwise
};

// The required pipeline keys apart from qas and dev, without the table header. It must stay above
// kBrokenCases: both are initialised at run time in the order of definition, and the cases
// concatenate this string.
const std::string kPipelineKeys = "name = 'P'\nlabid = 'l'\nprd = 'A'\nappname = 'app'\n";

// Each entry breaks one thing in an otherwise valid document, so that the failure has one possible
// cause. An empty text leaves the message unchecked, as for the out-of-range integer, whose
// message is laid out by toml11's format_error. That integer, 4294967297, would pass as 1 if it
// were simply cast.
const BrokenCase kBrokenCases[] = {
    {"both qas and dev", {{"pipeline", "[[pipeline]]\nqas = 'A'\ndev = 'B'\n" + kPipelineKeys}}, Failure::ConfigError,
     "Pipeline section must contain only one of 'qas' or 'dev'"},
    {"neither qas nor dev", {{"pipeline", "[[pipeline]]\n" + kPipelineKeys}}, Failure::ConfigError,
     "Pipeline section must contain exactly one of 'qas' or 'dev'"},
    {"bad pipeline name",
     {{"pipeline", "[[pipeline]]\nqas = 'A'\nname = 'a b'\nlabid = 'l'\nprd = 'A'\nappname = 'app'\n"}},
     Failure::ConfigError, "Invalid pipeline name 'a b'. Allowed characters: A-Za-z0-9._-"},
    {"pipeline name ..",
     {{"pipeline", "[[pipeline]]\ndev = 'A'\nname = '..'\nlabid = 'l'\nprd = 'A'\nappname = 'app'\n"}},
     Failure::ConfigError, "Invalid pipeline name '..'. Allowed characters: A-Za-z0-9._-"},
    {"rfc name with a folder part",
     {{"rfc", "[[rfc]]\nname = '../x'\nhostname = 'h'\nsysnr = '00'\nclient = '100'\nlanguage = 'EN'\n"
              "username = 'u'\npassword = 'p'\ncachedusage = false\n"}},
     Failure::ConfigError, "Invalid rfc name '../x'. Allowed characters: A-Za-z0-9._-"},
    {"rfc name with a blank",
     {{"rfc", "[[rfc]]\nname = 'Q A'\nhostname = 'h'\nsysnr = '00'\nclient = '100'\nlanguage = 'EN'\n"
              "username = 'u'\npassword = 'p'\ncachedusage = false\n"}},
     Failure::ConfigError, "Invalid rfc name 'Q A'. Allowed characters: A-Za-z0-9._-"},
    {"32-bit key out of range", {{"logging", "[logging]\nlevel = 'info'\nretentionperiod = 4294967297\n"}},
     Failure::ConfigError, ""},
    {"missing [settings]", {{"settings", ""}}, Failure::MissingKey, "settings"},
    {"empty userdata", {{"settings", "[settings]\ninstall = '/opt'\nuserdata = ''\nkey = ''\niv = ''\n"}},
     Failure::ConfigError, "[settings] userdata is empty"},
    {"relative userdata", {{"settings", "[settings]\ninstall = '/opt'\nuserdata = 'data/x'\nkey = ''\niv = ''\n"}},
     Failure::ConfigError, "[settings] userdata is not an absolute path: data/x"},
    {"missing [logging] level", {{"logging", "[logging]\nflushlevel = 'info'\n"}}, Failure::MissingKey, "level"},
    {"missing [footprints]", {{"footprints", ""}}, Failure::MissingKey, "footprints"},
    {"missing [componentstoignore]", {{"componentstoignore", ""}}, Failure::MissingKey, "componentstoignore"},
    {"missing [rfcdata.qas]", {{"rfcdata.qas", ""}}, Failure::MissingKey, "qas"},
    {"missing rfc list", {{"rfc", ""}}, Failure::MissingKey, "rfc"},
    {"missing pipeline list", {{"pipeline", ""}}, Failure::MissingKey, "pipeline"},
    {"missing [zephlane]", {{"zephlane", ""}}, Failure::MissingKey, "zephlane"},
    {"type query without query",
     {{"footprints", "[footprints]\ntestexecutionqueryingfreq = 1\ntypequeries = [{type = 'PROG'}]\n"}},
     Failure::MissingKey, "query"},
    {"rfc without cachedusage",
     {{"rfc", "[[rfc]]\nname = 'A'\nhostname = 'h'\nsysnr = '00'\nclient = '1'\nlanguage = 'EN'\n"
              "username = 'u'\npassword = 'p'\n"}},
     Failure::MissingKey, "cachedusage"},
    {"proxy without server", {{"proxy", "[proxy]\nusername = 'u'\npassword = 'p'\n"}}, Failure::MissingKey, "server"},
    {"maxretries as a string",
     {{"rfc", "[[rfc]]\nname = 'A'\nhostname = 'h'\nsysnr = '00'\nclient = '1'\nlanguage = 'EN'\n"
              "username = 'u'\npassword = 'p'\ncachedusage = true\nmaxretries = '10'\n"}},
     Failure::WrongType, "maxretries"},
    {"version as a string", {{"version", "version = '2'\n"}}, Failure::WrongType, "version"},
    {"component of the wrong type", {{"componentstoignore", "[componentstoignore]\ncomponents = ['A', 1]\n"}},
     Failure::WrongType, ""},
    {"dev as an integer", {{"pipeline", "[[pipeline]]\ndev = 1\n" + kPipelineKeys}}, Failure::WrongType, "dev"},
    {"http not a table", {{"http", "http = true\n"}}, Failure::WrongType, ""},
    {"disableSslCheck as a string", {{"http", "[http]\ndisableSslCheck = 'yes'\n"}}, Failure::WrongType,
     "disableSslCheck"},
    {"proxy password as an integer", {{"proxy", "[proxy]\nserver = 's'\nusername = 'u'\npassword = 1\n"}},
     Failure::WrongType, "password"},
    {"rfc list not an array", {{"rfc", "rfc = 'QAS'\n"}}, Failure::WrongType, ""},
};

} // namespace

TEST(ConfigFromToml, BrokenDocumentsFailWithTheirErrors)
{
    for (const BrokenCase& c : kBrokenCases) {
        SCOPED_TRACE(c.what);
        // Outside the try block: a mistake in the TOML of a case must not pass for a conversion
        // failure.
        const toml::value document = parseConfigText(configText(c.changes));
        try {
            toml::get<G_Config>(document);
            ADD_FAILURE() << "converted";
        } catch (const ConfigException& e) {
            EXPECT_EQ(c.failure, Failure::ConfigError) << e.what();
            // An exact comparison with "" would fail for a real message, so empty texts are
            // skipped here. The substring checks below need no such guard, as each string contains
            // the empty one.
            if (!c.text.empty()) {
                EXPECT_STREQ(e.what(), c.text.c_str());
            }
        } catch (const toml::type_error& e) {
            EXPECT_EQ(c.failure, Failure::WrongType) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.failure, Failure::MissingKey) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        }
    }
}
