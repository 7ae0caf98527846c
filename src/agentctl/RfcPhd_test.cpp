// rfc phd, run as the built program against the simulated SAP system.
#include "testing/RfcAgentFixture.h"

#include <config/ConfigWriter.h>
#include <util/AgentDirectories.h>
#include <util/SingleWriterMultipleReaderGuard.h>
#include <util/testing/BackgroundProgram.h>
#include <util/testing/CapturedLog.h>
#include <util/testing/ForkedChild.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using zl::abap::testing::RfcEntry;
using zl::abap::testing::rfcTable;

// Two destinations and an import folder. The tests address the destinations by position: index 0
// is QAS_100, index 1 is PRD_100.
struct RfcPhd : testing::RfcAgentFixture {
    void SetUp() override
    {
        RfcAgentFixture::SetUp();
        RfcEntry prd;
        prd.name = "PRD_100";
        // The default entry is QAS_100 and has to stay in front of PRD_100. The field tokens are
        // the column titles of the CSV files the tests write, "Program" and "# Steps".
        writeConfig({{"rfc", rfcTable({}) + rfcTable(prd)},
                     {"rfcdata.phd", "[rfcdata.phd]\nseparators = [',', '|']\nmnemonicfieldtokens = ['Program']\n"
                                     "stepsfieldtokens = ['# Steps']\ndescriptionfieldtokens = []\n"}});
        std::filesystem::create_directories(exports);
    }
    // The path is computed when the fixture is constructed; the folder itself exists only after
    // SetUp.
    std::filesystem::path exports = dir.path() / "exports";
};

TEST_F(RfcPhd, RefusedCommandLinesChangeNothing)
{
    const auto before = readFile(defaultConfig());
    // The rows fail at successive checks: absent arguments, unknown qas, unknown prd, folder not
    // there. Note that `-d` is the short form of `--prd`, not of `--dir`.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"rfc", "phd"}, R"(Missing required argument(s): ["qas", "prd", "dir"])"},
        {{"rfc", "phd", "--prd", "PRD_100"}, R"(Missing required argument(s): ["qas", "dir"])"},
        {{"rfc", "phd", "-q", "NOPE", "-d", "PRD_100", "--dir", exports.string()}, "Could not find qas rfc: NOPE"},
        {{"rfc", "phd", "-q", "QAS_100", "-d", "NOPE", "--dir", exports.string()}, "Could not find prd rfc: NOPE"},
        {{"rfc", "phd", "-q", "QAS_100", "-d", "PRD_100", "--dir", (exports / "missing").string()},
         "Directory does not exist or is not a directory: " + (exports / "missing").string()},
    };
    for (const auto& c : cases) {
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.error;
        EXPECT_THAT(result.err, HasSubstr(c.error));
    }
    // One comparison after the loop covers all five runs, because none of them may write.
    EXPECT_EQ(readFile(defaultConfig()), before);
}

TEST_F(RfcPhd, AnImportTypesTheNamesAndMarksTheProductionDestination)
{
    // Of the two names only SE38 gets a row in TSTC below. That gives one TCOD and one written
    // record; ZNOWHERE is left out without being counted as skipped.
    std::ofstream(exports / "usage.csv") << "Program,# Steps\nSE38,1.234\nZNOWHERE,5\n";
    landscape.image().rowWriter(L"TSTC").add({"SE38", "RSABAPPROGRAM", "1000", "", "", ""});
    const auto result = run({"rfc", "phd", "--qas", "QAS_100", "--prd", "PRD_100", "--dir", exports.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("qas: QAS_100\nprd: PRD_100\ndir: " + exports.string() + "\n"));
    EXPECT_THAT(result.out, HasSubstr("PHD Data\n  Separators: ',', '|'\n  Mnemonic Field Tokens:\n    'Program'\n"));
    EXPECT_THAT(result.out, HasSubstr("Finding types using RFC connection: 'QAS_100'"));
    EXPECT_THAT(result.out, HasSubstr("Type: TCOD = 1"));
    EXPECT_THAT(result.out, HasSubstr("Wrote 1 records to CachedUsage table. Skipped 0 records."));
    const auto config = config::loadConfig(defaultConfig());
    // The flag belongs to the destination given as `--prd`, so the qas entry has to stay unmarked
    // although its connection did the type lookup.
    EXPECT_FALSE(config.rfc.at(0).cachedusage);
    EXPECT_TRUE(config.rfc.at(1).cachedusage);
}

// Another program writes the configuration while the import waits for the
// usage database: the table is written, the flag is not, and the message says
// so and what to run again.
TEST_F(RfcPhd, AnImportThatLosesTheConfigurationToAnotherProgramSaysWhatWasWritten)
{
    std::ofstream(exports / "usage.csv") << "Program,# Steps\nSE38,1.234\n";
    landscape.image().rowWriter(L"TSTC").add({"SE38", "RSABAPPROGRAM", "1000", "", "", ""});
    // The lock is held in a process of its own, as another program would hold it, so that the
    // import stops at a known point while this test edits the configuration.
    zl::abap::testing::ForkedChild holder([&](const zl::abap::testing::ForkedChild::Side& side) {
        zl::abap::testing::CapturedLog log;
        // Name and folder have to be those the import locks for PRD_100; with any other pair it
        // would not wait and the test would lose its timing.
        util::SingleWriterMultipleReaderGuard guard(L"PRD_100_PHD", log.iLogger(),
                                                    [&](std::string_view category, std::string_view name) {
                                                        return util::lockFilePathUnder(userData(), category, name);
                                                    });
        // `writing` and `guard` stay in scope until the lambda returns, which keeps the lock until
        // the parent calls release.
        const auto writing = guard.WaitToWrite(std::chrono::seconds(20));
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    // The import may start only once the lock is held, or it could finish before the configuration
    // changes.
    ASSERT_TRUE(holder.waitReady());
    const std::vector<std::string> args{"rfc", "phd", "--qas", "QAS_100", "--prd", "PRD_100", "--dir", exports.string()};
    // The text marks the point the import must have reached before the file is touched:
    // configuration already read, database not yet written.
    zl::abap::testing::BackgroundProgram import(ZL_AGENTCTL_PROGRAM, args, "Writing PHD to database", runEnvironment());
    // An extra line feed changes the bytes but no setting. The import has to notice the change,
    // and the second run can still use the file.
    const std::string theirs = readFile(defaultConfig()) + "\n";
    writeDefaultConfig(theirs);
    // Must come after the write: released earlier, the import could set the flag before the file
    // had changed.
    holder.release();
    EXPECT_EQ(holder.wait(), 0);

    EXPECT_EQ(import.waitForExit(), 1);
    EXPECT_THAT(import.output(), HasSubstr("Wrote 1 records to CachedUsage table."));
    EXPECT_THAT(import.errorOutput(),
                HasSubstr("The usage data was written to the CachedUsage table of PRD_100, but " +
                          defaultConfig().string() +
                          " was changed by another program after this command read it, so \"cachedusage\" of PRD_100 "
                          "was not set and watcher does not use the data yet. Run the command again: agentctl rfc phd "
                          "--qas QAS_100 --prd PRD_100 --dir " +
                          exports.string()));
    // The other program's text survives byte for byte, so the import did not write its own older
    // copy over it.
    EXPECT_EQ(readFile(defaultConfig()), theirs);

    // Run again, it completes.
    ASSERT_EQ(run(args).exitCode, 0);
    // The second run reads the changed file from the start, so nothing conflicts and the flag is
    // set.
    EXPECT_TRUE(config::loadConfig(defaultConfig()).rfc.at(1).cachedusage);
}

} // namespace
} // namespace zl::abap::cli
