// setup migrate of a version-0 file whose pipelines need a lab id from SAP.
#include "sapsim/TestLandscape.h"
#include "testing/AgentCtlRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml.hpp>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;

// Three pipelines for three cases: no labid and a space in the name, a labid that must be kept,
// and an empty labid with a character the migration does not replace. The comment on the first
// line serves to check that comments survive.
constexpr const char* kVersion0 = R"(# version 0: no version key
[settings]
install = '/opt/agent'
userdata = '/var/lib/agent'
key = ''
iv = ''

[footprints]
testexecutionqueryingfreq = 5

[[rfc]]
name = 'QAS'
hostname = 'sapqas'
sysnr = '00'
client = '100'
language = 'EN'
username = 'TESTER'
password = 'secret'
cachedusage = false

[[pipeline]]
name = 'My App'
qas = 'QAS'
prd = 'PRD'

[[pipeline]]
name = 'keeps'
qas = 'QAS'
prd = 'PRD'
labid = 'LAB 1'

[[pipeline]]
name = 'app#1'
qas = 'QAS'
prd = 'PRD'
labid = ''
)";

// The landscape is a member, so it exists from before the program is started until the test is
// over.
struct SetupMigrateLabId : testing::AgentCtlFixture {
    platform::sapsim::TestLandscape landscape;
};

// Follows one file through both steps, from version 0 to 1 and on to 2.
TEST_F(SetupMigrateLabId, PipelinesWithoutALabIdGetTheSystemIdAndHost)
{
    writeDefaultConfig(kVersion0);
    const auto run = agentctl({"setup", "migrate", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Applying v0 -> v1 migration: setting version and populating pipeline appname "
                                   "fields\n"));
    EXPECT_THAT(run.out, HasSubstr("  pipeline 'My App': set appname = 'My App'\n"));
    // The original name is saved as appname before the space becomes an underscore, so the labid
    // message after it already uses My_App.
    EXPECT_THAT(run.out, HasSubstr("  pipeline 'My App': sanitized name -> 'My_App'\n"));
    EXPECT_THAT(run.out, HasSubstr("  pipeline 'My_App': set labid = 'QAS sapqas'\n"));
    // The # is reported on stderr and left in place; the migration still succeeds.
    EXPECT_THAT(run.err, HasSubstr("  pipeline 'app#1': name still contains characters that are not allowed"));

    const auto document = toml::parse(defaultConfig());
    EXPECT_EQ(toml::find<int>(document, "version"), 2);
    const auto& pipelines = toml::find(document, "pipeline").as_array();
    ASSERT_EQ(pipelines.size(), 3U);
    EXPECT_EQ(toml::find<std::string>(pipelines[0], "name"), "My_App");
    EXPECT_EQ(toml::find<std::string>(pipelines[0], "appname"), "My App");
    // The lab id is the system id and the host name joined by a space: QAS and sapqas.
    EXPECT_EQ(toml::find<std::string>(pipelines[0], "labid"), "QAS sapqas");
    // An existing lab id is not overwritten.
    EXPECT_EQ(toml::find<std::string>(pipelines[1], "labid"), "LAB 1");
    EXPECT_EQ(toml::find<std::string>(pipelines[2], "name"), "app#1");
    // An empty labid is filled in like a missing one.
    EXPECT_EQ(toml::find<std::string>(pipelines[2], "labid"), "QAS sapqas");
    EXPECT_THAT(readFile(defaultConfig()), HasSubstr("# version 0: no version key"));
}

// The lab id needs a logon, and that happens before the file is written, so a failure must leave
// the old file complete.
TEST_F(SetupMigrateLabId, AFailedLogonWritesNothing)
{
    std::string text = kVersion0;
    // Replaces the 19 characters of the assignment, which changes the password and nothing else.
    text.replace(text.find("password = 'secret'"), 19, "password = 'wrong'");
    writeDefaultConfig(text);
    const auto run = agentctl({"setup", "migrate", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("[error] "));
    // Still the version 0 text, without a half-done migration.
    EXPECT_EQ(readFile(defaultConfig()), text);
}

} // namespace
} // namespace zl::abap::cli
