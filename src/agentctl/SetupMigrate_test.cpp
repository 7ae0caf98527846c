// setup migrate, run as the built program on a temporary machine.
#include "testing/AgentCtlRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml.hpp>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has no typequeries and no componentstoignore section, so the step to version 2 has to add both.
// The comment inside is looked for after the migration.
constexpr const char* kVersion1 = R"(version = 1
# kept by the migration
[settings]
install = '/opt/agent'
userdata = '/var/lib/agent'
key = ''
iv = ''

[logging]
level = 'info'

[footprints]
testexecutionqueryingfreq = 5
)";

struct SetupMigrate : testing::AgentCtlFixture {};

// Runs the command with the answer on its standard input.
TEST_F(SetupMigrate, AnsweringNoCancelsAndLeavesTheFile)
{
    writeDefaultConfig(kVersion1);
    // "yes" belongs to the refusals: the prompt takes a single y or Y, or an empty line.
    for (const std::string answer : {"n\n", "no\n", "N\n", "yes\n"}) {
        const auto run = agentctl({"setup", "migrate"}, answer);
        // Cancelling is a normal end and not an error, hence 0.
        EXPECT_EQ(run.exitCode, 0) << answer;
        EXPECT_THAT(run.out, HasSubstr("Config version 1 detected. Migration to version 2 is required.\n"));
        EXPECT_THAT(run.err, HasSubstr("[warning] Please make sure to End and then Disable all Zephlane scheduled "
                                       "tasks in the Windows Task Scheduler.\n"));
        EXPECT_THAT(run.out, HasSubstr("Continue? [Y/n] "));
        EXPECT_THAT(run.out, HasSubstr("[info] Migration cancelled.\n"));
        EXPECT_THAT(run.out, Not(HasSubstr("Starting config migration")));
        // The same file serves each round, which works because a cancelled run does not touch it.
        EXPECT_EQ(readFile(defaultConfig()), kVersion1);
    }
}

TEST_F(SetupMigrate, AnEmptyAnswerOrYesMigratesAndKeepsComments)
{
    for (const std::string answer : {"\n", "y\n", "Y\n"}) {
        // Written again for each answer, since the round before has left a version 2 file that
        // would need no migration.
        writeDefaultConfig(kVersion1);
        const auto run = agentctl({"setup", "migrate"}, answer);
        ASSERT_EQ(run.exitCode, 0) << answer << run.err;
        EXPECT_THAT(run.out, HasSubstr("Starting config migration from version 1 to 2\n"));
        EXPECT_THAT(run.out, HasSubstr("Applying v1 -> v2 migration: adding mandatory v2 config defaults\n"));
        EXPECT_THAT(run.out, HasSubstr("  footprints: set typequeries from v2 defaults\n"));
        EXPECT_THAT(run.out, HasSubstr("  componentstoignore: set components from v2 defaults\n"));
        EXPECT_THAT(run.out, HasSubstr("Config successfully migrated to version 2.\n"));
        EXPECT_THAT(run.out, HasSubstr("Config migrated and written to '" + defaultConfig().string() + "'\n"));
        const std::string text = readFile(defaultConfig());
        // The comment is searched for in the raw text, because the parsed values would not show
        // its loss.
        EXPECT_THAT(text, HasSubstr("# kept by the migration"));
        const auto document = toml::parse(defaultConfig());
        EXPECT_EQ(toml::find<int>(document, "version"), 2);
        // The defaults are checked in the file as well as in the log, so a step that reports a
        // change without storing it would fail.
        EXPECT_EQ(toml::find(document, "footprints", "typequeries").as_array().size(), 18U);
        EXPECT_EQ(toml::find<std::vector<std::string>>(document, "componentstoignore", "components"),
                  (std::vector<std::string>{"SAP_BASIS", "SAP_UI", "SAP_GWFND", "PERSONAS"}));
    }
}

// The input holds an n, which would cancel if it were read; the finished migration shows that the
// option bypasses the prompt.
TEST_F(SetupMigrate, YesAsksNothing)
{
    writeDefaultConfig(kVersion1);
    const auto run = agentctl({"setup", "migrate", "--yes"}, "n\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("Continue?")));
    EXPECT_THAT(run.out, HasSubstr("Config successfully migrated to version 2.\n"));
    EXPECT_EQ(toml::find<int>(toml::parse(defaultConfig()), "version"), 2);
}

// Covers both ends of the version range: at or above the target there is nothing to do and the
// exit code is 0, below zero there is no way up and it is 1.
TEST_F(SetupMigrate, VersionsWithoutAMigration)
{
    struct Case {
        std::string text;
        int exitCode;
        std::string out;
        std::string err;
    };
    // For version -1 the message names the missing step, from -1 to -1 + 1 = 0. An empty expected
    // text matches any output, so that stream is not checked in the case.
    const std::vector<Case> cases{
        {"version = 3\n", 0, "[info] Config already at version 3.\n", ""},
        {"version = 2\n", 0, "[info] Config already at version 2.\n", ""},
        {"version = -1\n", 1, "",
         "[error] Migration from config version -1 to 2 is not supported (no migration path for version -1 -> 0).\n"},
    };
    for (const auto& c : cases) {
        writeDefaultConfig(c.text);
        // The short form of the yes option; a prompt would otherwise be able to hold up a case
        // that got too far.
        const auto run = agentctl({"setup", "migrate", "-y"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.text;
        EXPECT_THAT(run.out, HasSubstr(c.out));
        EXPECT_THAT(run.err, HasSubstr(c.err));
        // None of the three cases may rewrite the file.
        EXPECT_EQ(readFile(defaultConfig()), c.text);
    }
}

// Needs neither an answer nor the yes option, because the command returns before the prompt.
TEST_F(SetupMigrate, NoFileNothingToMigrate)
{
    const auto run = agentctl({"setup", "migrate"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out,
                HasSubstr("[info] No configuration file at '" + defaultConfig().string() + "'; nothing to migrate.\n"));
    // The command must not create a configuration; that is left to setup install.
    EXPECT_FALSE(std::filesystem::exists(defaultConfig()));
}

// The text has no version key, which reads as version 0. Without pipelines there are no lab ids to
// look up, so this test does without the simulated SAP system.
TEST_F(SetupMigrate, AVersion0FileWithoutPipelinesBecomesVersion2)
{
    writeDefaultConfig("[footprints]\ntestexecutionqueryingfreq = 5\n");
    const auto run = agentctl({"setup", "migrate", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Config version 0 detected."));
    EXPECT_THAT(run.out, HasSubstr("  no [[pipeline]] sections found; nothing to migrate beyond version bump\n"));
    EXPECT_EQ(toml::find<int>(toml::parse(defaultConfig()), "version"), 2);
}

} // namespace
} // namespace zl::abap::cli
