// The resource "pipeline" run as a process against the simulated SAP system.
#include "config/ConfigWriter.h"
#include "sapsim/TestLandscape.h"
#include "testing/AgentCtlRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// QAS100 and PRD100 answer on the test landscape; GONE100 names a host no
// system answers on, and gives up at once.
constexpr const char* kDestinations = R"(
[[rfc]]
name = 'QAS100'
hostname = 'sapqas'
sysnr = '00'
client = '100'
language = 'EN'
username = 'TESTER'
password = 'secret'
cachedusage = false

[[rfc]]
name = 'PRD100'
hostname = 'sapqas'
sysnr = '00'
client = '100'
language = 'EN'
username = 'TESTER'
password = 'secret'
cachedusage = false

[[rfc]]
name = 'GONE100'
hostname = 'nowhere'
sysnr = '00'
client = '100'
language = 'EN'
username = 'TESTER'
password = 'secret'
cachedusage = false
maxretries = 0
retrieswait = 0
)";

constexpr const char* kSetupPrefix = "Pipeline '";
constexpr const char* kSetupSuffix = "'. Use this name with the buildmap, footprints, and buildmods commands.\n";

struct PipelineResource : testing::AgentCtlFixture {
    platform::sapsim::TestLandscape landscape;
    std::string installed;

    // An installed, unsecured configuration with the destinations above and
    // `pipelines` (TOML text of [[pipeline]] tables, may be empty).
    void writeConfig(const std::string& pipelines = {})
    {
        if (installed.empty()) {
            ASSERT_EQ(agentctl({"setup", "install", "--unsecured"}).exitCode, 0);
            installed = readFile(defaultConfig());
        }
        std::string text = installed;
        for (const std::string emptyList : {"rfc = []\n", "pipeline = []\n"})
            if (emptyList != "pipeline = []\n" || !pipelines.empty())
                text.erase(text.find(emptyList), emptyList.size());
        writeDefaultConfig(text + kDestinations + pipelines);
    }

    std::int64_t logons() const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = '@LOGON'");
        return query.step() ? query.integer(0) : 0;
    }

    std::vector<config::pipeline> storedPipelines() const { return config::loadConfig(defaultConfig()).pipeline; }

    std::string doneLine(const std::string& name, const std::string& action) const
    {
        return kSetupPrefix + name + "' has been " + action + " in '" + defaultConfig().string() + kSetupSuffix;
    }
};

const std::vector<std::string> kShopSet{"pipeline", "set", "--appname", "shop", "--qas", "QAS100", "--prd", "PRD100"};

TEST_F(PipelineResource, SetCreatesThenUpdatesWithTheLabIdOfTheSystem)
{
    writeConfig();
    const auto created = agentctl(kShopSet);
    ASSERT_EQ(created.exitCode, 0) << created.out << created.err;
    EXPECT_THAT(created.out, HasSubstr("Creating RFC connection: QAS100\n"));
    EXPECT_THAT(created.out, HasSubstr(doneLine("shop-QAS100", "created")));
    EXPECT_EQ(logons(), 1);

    const auto pipelines = storedPipelines();
    ASSERT_EQ(pipelines.size(), 1U);
    EXPECT_EQ(pipelines[0], config::pipeline("shop", "QAS100", "PRD100", "QAS sapqas", false, "shop-QAS100", false));

    const auto updated = agentctl(kShopSet);
    ASSERT_EQ(updated.exitCode, 0) << updated.out << updated.err;
    EXPECT_THAT(updated.out, HasSubstr(doneLine("shop-QAS100", "updated")));
    EXPECT_EQ(storedPipelines(), pipelines);
    EXPECT_EQ(logons(), 2);
}

TEST_F(PipelineResource, AnUpdateKeepsThePlaceAndTheEntrysOwnFlag)
{
    writeConfig(R"(
[[pipeline]]
appname = 'a'
qas = 'QAS100'
prd = 'PRD100'
labid = 'old'
name = 'flagged'
disablesetref = true

[[pipeline]]
appname = 'b'
qas = 'QAS100'
prd = 'PRD100'
labid = 'old'
name = 'shop-QAS100'

[[pipeline]]
appname = 'c'
qas = 'QAS100'
prd = 'PRD100'
labid = 'old'
name = 'last'
)");
    const auto flagged = agentctl({"pipeline", "set", "--appname", "x", "--dev", "QAS100", "--prd", "PRD100", "--name",
                                   "flagged", "--labid", "LAB 1"});
    ASSERT_EQ(flagged.exitCode, 0) << flagged.err;
    EXPECT_THAT(flagged.out, HasSubstr(doneLine("flagged", "updated")));
    const auto shop = agentctl(kShopSet);
    ASSERT_EQ(shop.exitCode, 0) << shop.err;
    EXPECT_THAT(shop.out, HasSubstr(doneLine("shop-QAS100", "updated")));

    const auto pipelines = storedPipelines();
    ASSERT_EQ(pipelines.size(), 3U);
    EXPECT_EQ(pipelines[0], config::pipeline("x", "QAS100", "PRD100", "LAB 1", true, "flagged", true));
    EXPECT_EQ(pipelines[1], config::pipeline("shop", "QAS100", "PRD100", "QAS sapqas", false, "shop-QAS100", false));
    EXPECT_EQ(pipelines[2].name, "last");
    EXPECT_EQ(pipelines[2].disablesetref, std::nullopt);
    // Only the pipeline without --labid logged on.
    EXPECT_EQ(logons(), 1);
}

TEST_F(PipelineResource, AGivenLabIdNeedsNoLogonAndDevIsStoredAndListedAsDev)
{
    writeConfig();
    const auto run =
        agentctl({"pipeline", "SET", "-a", "shop", "--dev", "QAS100", "-p", "PRD100", "--labid", "LAB 9"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("Creating RFC connection")));
    EXPECT_EQ(logons(), 0);
    const std::string text = readFile(defaultConfig());
    EXPECT_THAT(text, HasSubstr("\ndev = 'QAS100'\n"));
    EXPECT_THAT(text, Not(HasSubstr("qas = ")));
    const auto pipelines = storedPipelines();
    ASSERT_EQ(pipelines.size(), 1U);
    EXPECT_TRUE(pipelines[0].isDev);
    EXPECT_EQ(pipelines[0].labid, "LAB 9");

    const auto list = agentctl({"-l", "warning", "pipeline", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_THAT(list.out, HasSubstr("\ndev           : QAS100\n"));
}

// pipeline's -l is the lab id after the resource word; before it, -l and -c are
// the program's log level and configuration.
TEST_F(PipelineResource, ItsShortLabIdOptionWinsAfterTheResourceWord)
{
    writeConfig();
    const auto run = agentctl({"-c", defaultConfig().string(), "-l", "warning", "pipeline", "set", "-a", "shop",
                               "--qas", "QAS100", "-p", "PRD100", "-l", "LAB2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("[info]"))) << "the log level before the resource word";
    EXPECT_EQ(logons(), 0);
    const auto pipelines = storedPipelines();
    ASSERT_EQ(pipelines.size(), 1U);
    EXPECT_EQ(pipelines[0].labid, "LAB2");
}

TEST_F(PipelineResource, RefusedSetsLeaveTheFileAsItWas)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {"both destinations",
         {"-a", "shop", "-q", "QAS100", "-d", "QAS100", "-p", "PRD100"},
         "Arguments --qas and --dev are mutually exclusive. Provide exactly one.\n"},
        {"no destination", {"-a", "shop", "-p", "PRD100"}, "Missing required argument: --qas or --dev\n"},
        {"no application or production", {"-q", "QAS100"}, "Missing required argument(s): [\"appname\", \"prd\"]\n"},
        {"no production", {"-a", "shop", "-q", "QAS100"}, "Missing required argument(s): [\"prd\"]\n"},
        {"unknown destination",
         {"-a", "shop", "-q", "qas100", "-p", "PRD100"},
         "Could not find pipeline RFC destination: qas100\n"},
        {"unknown production", {"-a", "shop", "-q", "QAS100", "-p", "PRD"}, "Could not find prd rfc: PRD\n"},
        {"blank in the generated name",
         {"-a", "my shop", "-q", "QAS100", "-p", "PRD100"},
         "Invalid pipeline name 'my shop-QAS100'. Allowed characters: A-Za-z0-9._-\n"},
        {"given name invalid",
         {"-a", "shop", "-q", "QAS100", "-p", "PRD100", "-n", "../up", "--labid", "L"},
         "Invalid pipeline name '../up'. Allowed characters: A-Za-z0-9._-\n"},
        {"system unreachable",
         {"-a", "shop", "-q", "GONE100", "-p", "PRD100"},
         "Key='RFC_ERROR_COMMUNICATION'"},
    };
    writeConfig();
    const std::string before = readFile(defaultConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"pipeline", "set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = agentctl(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(c.err));
        EXPECT_THAT(run.out, Not(HasSubstr("has been")));
        EXPECT_EQ(readFile(defaultConfig()), before);
    }
}

TEST_F(PipelineResource, ListShowsEachEntryWithOneEmptyLineBetween)
{
    writeConfig();
    EXPECT_EQ(agentctl({"-l", "warning", "pipeline", "list"}).out, "");

    writeConfig(R"(
[[pipeline]]
appname = 'shop'
qas = 'QAS100'
prd = 'PRD100'
labid = 'QAS sapqas'
name = 'shop-QAS100'

[[pipeline]]
appname = 'hr'
dev = 'QAS100'
prd = 'PRD100'
labid = 'L2'
name = 'hr'
disablesetref = true
)");
    const auto run = agentctl({"-l", "warning", "pipeline", "List"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "appname       : shop\n"
                       "name          : shop-QAS100\n"
                       "qas           : QAS100\n"
                       "prd           : PRD100\n"
                       "labid         : QAS sapqas\n"
                       "disablesetref : false\n"
                       "Use the pipeline name 'shop-QAS100' with the buildmap, footprints, and buildmods commands.\n"
                       "\n"
                       "appname       : hr\n"
                       "name          : hr\n"
                       "dev           : QAS100\n"
                       "prd           : PRD100\n"
                       "labid         : L2\n"
                       "disablesetref : true\n"
                       "Use the pipeline name 'hr' with the buildmap, footprints, and buildmods commands.\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(PipelineResource, HelpIsExactAndOtherWordsAreUnknown)
{
    writeConfig();
    const auto help = agentctl({"-l", "warning", "pipeline", "help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, "pipeline <command> [args]:\n"
                        "commands:\n"
                        "  help : pipeline command help\n"
                        "  list : list pipelines\n"
                        "  set  : set pipeline\n"
                        "    --appname <zephlane application name>\n"
                        "    --qas <qas rfc destination name> | --dev <dev rfc destination name>\n"
                        "                                       (exactly one of --qas or --dev)\n"
                        "    --prd <prd rfc destination name>\n"
                        "    [--name <pipeline name override>]  (default: appname-qas)\n"
                        "                                       (allowed chars: A-Za-z0-9._-)\n"
                        "    [--labid <lab ID>]                 (default: \"<qas SID> <qas rfc hostname>\")\n");
    for (const std::string word : {"delete", "HELP"}) {
        const auto run = agentctl({"-l", "warning", "pipeline", word});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Unknown pipeline command: " + word + "\n");
        EXPECT_EQ(run.out, "");
    }
    // An option the resource does not declare is the entry's command-line error.
    const auto bogus = agentctl({"pipeline", "list", "--bogus"});
    EXPECT_EQ(bogus.exitCode, 1);
    EXPECT_THAT(bogus.err, HasSubstr("Command line error: unrecognised option '--bogus'"));
}

} // namespace
} // namespace zl::abap::cli
