// rfc phd, run as the built program against the simulated SAP system.
#include "testing/RfcAgentFixture.h"

#include <config/ConfigWriter.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using zl::abap::testing::RfcEntry;
using zl::abap::testing::rfcTable;

struct RfcPhd : testing::RfcAgentFixture {
    void SetUp() override
    {
        RfcAgentFixture::SetUp();
        RfcEntry prd;
        prd.name = "PRD_100";
        writeConfig({{"rfc", rfcTable({}) + rfcTable(prd)},
                     {"rfcdata.phd", "[rfcdata.phd]\nseparators = [',', '|']\nmnemonicfieldtokens = ['Program']\n"
                                     "stepsfieldtokens = ['# Steps']\ndescriptionfieldtokens = []\n"}});
        std::filesystem::create_directories(exports);
    }
    std::filesystem::path exports = dir.path() / "exports";
};

TEST_F(RfcPhd, RefusedCommandLinesChangeNothing)
{
    const auto before = readFile(defaultConfig());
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
    EXPECT_EQ(readFile(defaultConfig()), before);
}

TEST_F(RfcPhd, AnImportTypesTheNamesAndMarksTheProductionDestination)
{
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
    EXPECT_FALSE(config.rfc.at(0).cachedusage);
    EXPECT_TRUE(config.rfc.at(1).cachedusage);
}

} // namespace
} // namespace zl::abap::cli
