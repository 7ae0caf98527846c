/*
 * Runs the migration on fixture files in a temporary folder and checks three results: the log
 * lines in their order, the values read back from the written file, and the survival of the
 * operator's comments. Most cases follow one path: fill in a fixture, write it, parse it with
 * comments, migrate the document in memory, then save it with writeConfig. The lab id source is
 * replaced by a function that records its calls, so no SAP system is needed. The failure cases
 * compare the file with its original text to show that it was left untouched.
 */
#include "CommentedConfig.h"
#include "ConfigExceptions.h"
#include "ConfigFromToml.h"
#include "ConfigMigration.h"
#include "ConfigReader.h"
#include "ConfigWriter.h"
#include "StoredSecrets.h"
#include "crypto/testing/TestKeys.h"
#include "testing/ConfigFiles.h"
#include "testing/ConfigText.h"
#include "util/ILogger.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/TempDir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace zl::abap::config;
using zl::abap::crypto::testing::KeySettings;
using zl::abap::crypto::testing::newKeySettings;
using zl::abap::crypto::testing::TempMachineKey;
using zl::abap::testing::CapturedLog;
using zl::abap::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::testing::readFile;
using zl::abap::testing::writeFile;
using zl::abap::testing::kConfigTestData;
namespace fs = std::filesystem;

namespace {

// Replaces from left to right without looking again at inserted text, so replacing "a" by "aa"
// ends. The searched text must not be empty, since an empty one is found at every position and the
// loop would not stop. A text that is not found leaves the input unchanged, without any error.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Parses without a file, for cases that never save; "test" is the source name toml11 shows in its
// errors.
CommentedDocument parseText(const std::string& text)
{
    std::istringstream in(text);
    return toml::parse<toml::preserve_comments>(in, "test");
}

// The comment texts of the fixtures' lines: from a "#" at the start of a line or
// after a blank (the fixtures hold no "#" inside strings in that position).
std::vector<std::string> commentsOf(const std::string& text)
{
    // Group 2 is what follows the "#", leading blank included. The condition on the character
    // before it keeps the name 'app#1' from being read as a comment.
    static const std::regex comment("(^|\\s)#(.*)$");
    std::vector<std::string> comments;
    std::istringstream in(text);
    std::smatch match;
    // The match points into the current line, so its text is copied into the result before the
    // next line is read.
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, match, comment))
            comments.push_back(match[2]);
    return comments;
}

// What one lab id request was given, kept so that a test can check the decrypted destination
// afterwards.
struct LabIdCall {
    DecryptedRfc destination;
};

// Gives each test its own folder, keys, log and list of recorded calls, so that no test sees
// another's files or call numbers.
class ConfigMigrationTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, not of this list: dir_ must come
    // before configPath_, which is built from it, and machineKey_ exists before newKeySettings
    // runs.
    ConfigMigrationTest() : configPath_(dir_.path() / "config.toml"), keys_(newKeySettings()) {}

    // The fixture with the installation key and the SAP user's encrypted secrets filled in.
    std::string fixture(const std::string& name) const
    {
        std::string text = readFile(kConfigTestData / name);
        text = replaceAll(text, "{key}", keys_.key);
        text = replaceAll(text, "{iv}", keys_.iv);
        text = replaceAll(text, "{username}", encrypted("sapuser"));
        return replaceAll(text, "{password}", encrypted("s3cret"));
    }

    // Encrypts with the key and IV that fixture() also puts into the file, so the migration can
    // decrypt the result. The same plain text has to give the same hex text each time, because a
    // test compares the stored user name with a fresh call.
    std::string encrypted(std::string_view plain) const
    {
        settings secrets;
        secrets.key.hex = keys_.key;
        secrets.iv = keys_.iv;
        return encryptSecret(plain, secrets);
    }

    // The returned function holds this fixture's pointer and must not outlive it.
    LabIdFromRfc recordingLabIds()
    {
        return [this](const DecryptedRfc& destination, const MigrationLogger&) {
            calls_.push_back({destination});
            // The call is already recorded when the number is read, so counting starts at 1: the
            // first request gives "QAS qas.example.com 1". The number shows which pipeline got
            // which answer.
            return "QAS " + destination.hostname + " " + std::to_string(calls_.size());
        };
    }

    // Captured lines have the form "level|message". Keeping two levels lets a test list the
    // expected lines exactly without depending on other output, such as debug lines.
    std::vector<std::string> infoAndWarnings() const
    {
        std::vector<std::string> lines;
        for (const auto& line : log_.lines())
            if (line.starts_with("info|") || line.starts_with("warning|"))
                lines.push_back(line);
        return lines;
    }

    TempDir dir_;
    fs::path configPath_;
    TempMachineKey machineKey_;
    KeySettings keys_;
    CapturedLog log_;
    // Taken from log_, which therefore has to be declared first.
    MigrationLogger logger_ = log_.iLogger();
    std::vector<LabIdCall> calls_;
};

} // namespace

// Takes the early return of the first step: the version still becomes 1, and that is what lets the
// second step run.
TEST_F(ConfigMigrationTest, AFileWithoutVersionAndPipelinesGetsVersion2AndBothDefaults)
{
    writeFile(configPath_, fixture("migration_v0_no_pipeline.toml"));
    CommentedDocument document = parseConfigWithComments(configPath_);
    EXPECT_EQ(migrateToCurrentVersion(document, logger_, recordingLabIds()), 2);
    writeConfig(document, configPath_);

    EXPECT_THAT(infoAndWarnings(),
                ElementsAre("info|Applying v0 -> v1 migration: setting version and populating pipeline appname fields",
                            "info|  no [[pipeline]] sections found; nothing to migrate beyond version bump",
                            "info|Applying v1 -> v2 migration: adding mandatory v2 config defaults",
                            "info|  footprints: set typequeries from v2 defaults",
                            "info|  componentstoignore: set components from v2 defaults"));
    // The migration adds no "pipeline" array, so the strict reader would still refuse the file.
    const toml::value migrated = parseConfig(configPath_);
    EXPECT_EQ(getConfigVersion(migrated), 2);
    EXPECT_FALSE(migrated.contains("pipeline"));
    EXPECT_EQ(toml::find<std::vector<std::string>>(migrated, "componentstoignore", "components"),
              (std::vector<std::string>{"SAP_BASIS", "SAP_UI", "SAP_GWFND", "PERSONAS"}));
    const auto typequeries = toml::find<std::vector<TypeQuery>>(migrated, "footprints", "typequeries");
    // The count together with the first and last entry shows that the whole list was copied in
    // order; the sample's own test compares every entry.
    ASSERT_EQ(typequeries.size(), 18u);
    EXPECT_EQ(typequeries.front(), (TypeQuery{"ALL", "/1LT/GLP*"}));
    EXPECT_EQ(typequeries.back(), (TypeQuery{"T", "SESSION_MANAGER"}));
    // Without pipelines there is nothing to look up, so the lab id function must not be called.
    EXPECT_TRUE(calls_.empty());
    // The comment comes from the fixture and has to survive parsing, migrating and writing.
    EXPECT_THAT(readFile(configPath_), HasSubstr("# No version and no pipelines yet."));
}

// Four pipelines cover the branches: 'My App' becomes valid once its blank is replaced, 'app#1'
// has no blank and stays invalid, "Bob's tests" changes and is still invalid, and 'Fresh' needs no
// new name. The last two also lack a lab id. The expected log shows the order inside one pipeline:
// appname, name, then labid.
TEST_F(ConfigMigrationTest, Version0PipelinesGetAppnameSanitizedNamesAndLabIds)
{
    const std::string original = fixture("migration_v0.toml");
    writeFile(configPath_, original);
    CommentedDocument document = parseConfigWithComments(configPath_);
    migrateToCurrentVersion(document, logger_, recordingLabIds());
    writeConfig(document, configPath_);

    EXPECT_THAT(infoAndWarnings(),
                ElementsAre("info|Applying v0 -> v1 migration: setting version and populating pipeline appname fields",
                            "info|  pipeline 'My App': set appname = 'My App'",
                            "info|  pipeline 'My App': sanitized name -> 'My_App'",
                            "info|  pipeline 'app#1': set appname = 'app#1'",
                            "warning|  pipeline 'app#1': name still contains characters that are not allowed "
                            "(A-Za-z0-9._- only). Please edit config.toml and rename it manually.",
                            "warning|  pipeline 'Bob's tests': name still contains characters that are not allowed "
                            "(A-Za-z0-9._- only). Please edit config.toml and rename it manually.",
                            "info|  pipeline 'Bob's_tests': set labid = 'QAS qas.example.com 1'",
                            "info|  pipeline 'Fresh': set appname = 'Fresh'",
                            "info|  pipeline 'Fresh': set labid = 'QAS qas.example.com 2'",
                            "info|Applying v1 -> v2 migration: adding mandatory v2 config defaults",
                            "info|  footprints: set typequeries from v2 defaults",
                            "info|  componentstoignore: set components from v2 defaults"));
    // Only the third and fourth pipelines need a lab id; 'My App' keeps its LAB-1 and causes no
    // request.
    ASSERT_EQ(calls_.size(), 2u);
    // The file holds these credentials encrypted, so plain values here prove that decryption
    // happened before the function was called.
    for (const auto& call : calls_) {
        EXPECT_EQ(call.destination.name, "QAS");
        EXPECT_EQ(call.destination.username, "sapuser");
        EXPECT_EQ(call.destination.password, "s3cret");
    }

    // Two names stay invalid on purpose, so the file is read without the strict conversion.
    const toml::value written = parseConfig(configPath_);
    const auto& pipelines = toml::find(written, "pipeline").as_array();
    ASSERT_EQ(pipelines.size(), 4u);
    const auto field = [&](std::size_t i, const char* key) { return toml::find<std::string>(pipelines[i], key); };
    EXPECT_EQ(field(0, "name"), "My_App");
    EXPECT_EQ(field(0, "appname"), "My App");
    EXPECT_EQ(field(0, "labid"), "LAB-1");
    EXPECT_EQ(field(1, "name"), "app#1");
    EXPECT_EQ(field(2, "name"), "Bob's_tests");
    // This pipeline already had an appname, so it is not overwritten with the name.
    EXPECT_EQ(field(2, "appname"), "Quality");
    EXPECT_EQ(field(2, "labid"), "QAS qas.example.com 1");
    EXPECT_TRUE(toml::find<bool>(pipelines[2], "disablesetref"));
    EXPECT_EQ(field(3, "labid"), "QAS qas.example.com 2");
    // A carriage return inside a string must come back as the same character and not turn into a
    // line break.
    EXPECT_EQ(toml::find<std::string>(written, "logging", "note"), "line one\rstill line one");
    // Decryption works on a converted copy, so the document and the written file must still hold
    // the encrypted text.
    EXPECT_EQ(toml::find<std::string>(written, "rfc", 0, "username"), encrypted("sapuser"));
    EXPECT_EQ(getConfigVersion(written), 2);

    const std::string text = readFile(configPath_);
    // The count and the last text are asserted first, so that a changed fixture fails here and
    // pop_back does not drop the wrong comment.
    std::vector<std::string> comments = commentsOf(original);
    ASSERT_EQ(comments.size(), 9u);
    ASSERT_EQ(comments.back(), " nothing follows this comment");
    comments.pop_back(); // a comment after the last value has nothing to stay with
    for (const auto& comment : comments)
        EXPECT_THAT(text, HasSubstr(comment));
}

// Starts at version 1, so the pipeline step is skipped. The fixture has its own component list but
// no typequeries, which shows that each default is decided separately.
TEST_F(ConfigMigrationTest, AVersion1FileKeepsItsComponents)
{
    writeFile(configPath_, fixture("migration_v1.toml"));
    CommentedDocument document = parseConfigWithComments(configPath_);
    EXPECT_EQ(migrateToCurrentVersion(document, logger_, recordingLabIds()), 2);
    writeConfig(document, configPath_);

    EXPECT_THAT(infoAndWarnings(), ElementsAre("info|Applying v1 -> v2 migration: adding mandatory v2 config defaults",
                                               "info|  footprints: set typequeries from v2 defaults"));
    // The strict reader accepts the migrated file, unlike in the version 0 cases.
    const G_Config migrated = loadConfig(configPath_);
    // The sample's four components are not merged into an existing list.
    EXPECT_EQ(migrated.componentstoignore, std::vector<std::string>{"ZZ_OWN"});
    EXPECT_EQ(migrated.footprints.typequeries.size(), 18u);
    EXPECT_THAT(readFile(configPath_), HasSubstr("# Our own list: it must stay."));
}

// 'Fresh' is the last pipeline, so the exception comes after the earlier ones were already changed
// in memory. The file must still hold its old text, because saving is a separate call that is not
// reached.
TEST_F(ConfigMigrationTest, AMissingDestinationEndsTheMigrationBeforeAnythingIsWritten)
{
    // Matching the name and qas lines together changes this one pipeline. If the fixture's layout
    // no longer matched, nothing would be replaced and the FAIL below would report it.
    const std::string original = replaceAll(fixture("migration_v0.toml"), "name = 'Fresh'\nqas = 'QAS'",
                                            "name = 'Fresh'\nqas = 'NOPE'");
    writeFile(configPath_, original);
    CommentedDocument document = parseConfigWithComments(configPath_);
    try {
        migrateToCurrentVersion(document, logger_, recordingLabIds());
        FAIL() << "nothing thrown";
    } catch (const ConfigException& e) {
        EXPECT_STREQ(e.what(), "Pipeline RFC not found: NOPE");
    }
    EXPECT_EQ(readFile(configPath_), original);
}

TEST_F(ConfigMigrationTest, ALabIdThatIsNotUtf8IsRefusedNamingItsKey)
{
    const std::string original = fixture("migration_v0.toml");
    writeFile(configPath_, original);
    CommentedDocument document = parseConfigWithComments(configPath_);
    // The byte 0xFF cannot occur in valid UTF-8. The migration itself takes the lab id as it is;
    // the refusal comes from writeConfig.
    migrateToCurrentVersion(document, logger_, [](const DecryptedRfc&, const MigrationLogger&) { return "lab\xFF"; });
    try {
        writeConfig(document, configPath_);
        FAIL() << "nothing thrown";
    } catch (const ConfigException& e) {
        EXPECT_THAT(e.what(), HasSubstr("'pipeline[3].labid' is not valid UTF-8"));
    }
    // The check must come before the file is opened for writing, or the old content would be lost.
    EXPECT_EQ(readFile(configPath_), original);
}

// Covers both sides of the supported range: 3 is above the current version and skips the loop,
// while -1 enters it and finds no step.
TEST_F(ConfigMigrationTest, CurrentAndNewerVersionsStayAndNegativeOnesHaveNoPath)
{
    CommentedDocument newer = parseText(zl::abap::testing::configText({{"version", "version = 3\n"}}));
    // A full copy, so the comparison below would notice any changed value, not just the version.
    const CommentedDocument before = newer;
    EXPECT_EQ(migrateToCurrentVersion(newer, logger_, recordingLabIds()), 3);
    EXPECT_EQ(newer, before);

    CommentedDocument negative = parseText(zl::abap::testing::configText({{"version", "version = -1\n"}}));
    try {
        migrateToCurrentVersion(negative, logger_, recordingLabIds());
        FAIL() << "nothing thrown";
    } catch (const ConfigException& e) {
        EXPECT_STREQ(e.what(),
                     "Migration from config version -1 to 2 is not supported (no migration path for version -1 -> 0).");
    }
    // Holds for both documents: the newer one runs no step, and the negative one throws before a
    // step is announced.
    EXPECT_TRUE(log_.lines().empty());
}

// The two overloads have to agree, since the migration works on the commented kind and other
// readers on the plain one. An empty version line stands for a file without the key and gives 0.
TEST(ReadConfigVersion, BothDocumentKindsReadTheSameVersion)
{
    const struct {
        std::string versionLine;
        int expected;
    } cases[] = {{"", 0}, {"version = 1\n", 1}, {"version = 2 # current\n", 2}};
    for (const auto& c : cases) {
        const std::string text = zl::abap::testing::configText({{"version", c.versionLine}});
        EXPECT_EQ(readConfigVersion(zl::abap::testing::parseConfigText(text)), c.expected) << c.versionLine;
        EXPECT_EQ(readConfigVersion(parseText(text)), c.expected) << c.versionLine;
    }
    // A quoted '2' is a string; it is neither converted to a number nor treated as absent, which
    // would start the migration from 0.
    const std::string text = zl::abap::testing::configText({{"version", "version = '2'\n"}});
    EXPECT_THROW(readConfigVersion(zl::abap::testing::parseConfigText(text)), toml::type_error);
    EXPECT_THROW(readConfigVersion(parseText(text)), toml::type_error);
}

TEST(MigrationTemplateV2, IsOneCompleteVersion2DocumentWithTheDefaultLists)
{
    const CommentedDocument& sample = migrationTemplateV2();
    // Equal addresses show that the second call did not parse again.
    EXPECT_EQ(&sample, &migrationTemplateV2());
    // Converting to the full model checks more than the syntax: the pipeline constructor, for
    // example, throws if the sample's name is not valid.
    const G_Config config = toml::get<G_Config>(toml::value(sample));
    EXPECT_EQ(config.version, 2);
    EXPECT_EQ(config.componentstoignore, (std::vector<std::string>{"SAP_BASIS", "SAP_UI", "SAP_GWFND", "PERSONAS"}));
    const std::vector<TypeQuery> expected = {
        {"ALL", "/1LT/GLP*"},     {"ALL", "/1LT/SAP*"},
        {"ALL", "/ICORP/*"},      {"ALL", "/CORVA/*"},
        {"ALL", "RFCPING"},       {"ALL", "RFC_GET_FUNCTION_INTERFACE"},
        {"ALL", "DDIF_FIELDINFO_GET"}, {"ALL", "SWNC_COLLECTOR_STARTER"},
        {"ALL", "GET_SYSTEM_TIME_REMOTE"}, {"ALL", "RFC_SYSTEM_INFO"},
        {"ALL", "SCMON_COLLECT"}, {"T", "/SDF/SMON"},
        {"T", "SE16"},            {"T", "SE12"},
        {"T", "SE11"},            {"T", "SE37"},
        {"T", "SE38"},            {"T", "SESSION_MANAGER"},
    };
    // Vectors compare element by element, so a changed order of the default list fails as well.
    EXPECT_EQ(config.footprints.typequeries, expected);
    EXPECT_FALSE(config.rfc.empty());
    EXPECT_FALSE(config.pipeline.empty());
    // Both sections are optional in the model, so the sample could lose one and still convert.
    EXPECT_TRUE(config.http && config.proxy);
}

// toml11 splits a long basic string over lines with line-ending backslashes,
// which drop the blanks that start the next line: a value with runs of blanks
// loses some. The read-back check catches that before the file is touched.
TEST_F(ConfigMigrationTest, AWrittenDocumentThatWouldNotReadBackLeavesTheFileAlone)
{
    const std::string original = fixture("migration_v1.toml");
    writeFile(configPath_, original);
    CommentedDocument document = parseConfigWithComments(configPath_);
    std::string note = "it's";
    // 60 times "a" with two blanks adds 180 characters to the first four, long enough to be split,
    // with a run of blanks near every possible split.
    for (int i = 0; i < 60; ++i)
        note += "a  ";
    document["logging"]["note"] = note;
    try {
        writeConfig(document, configPath_);
        FAIL() << "nothing thrown";
    } catch (const ConfigException& e) {
        EXPECT_THAT(e.what(), HasSubstr("does not read back"));
    }
    EXPECT_EQ(readFile(configPath_), original);

    // The same document can be saved once the value is short, so the refused write left it usable
    // and the note alone was the cause.
    document["logging"]["note"] = "it's short";
    writeConfig(document, configPath_);
    EXPECT_EQ(toml::find<std::string>(parseConfig(configPath_), "logging", "note"), "it's short");
}
