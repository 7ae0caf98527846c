// Where the build actions keep their databases, below the user-data directory
// of the published configuration.
#include "BuildPaths.h"

#include "BuildGuards.h"
#include "testing/RepositoryFixture.h"
#include "util/AgentExceptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zl::abap;
using namespace zl::abap::testing;
namespace fs = std::filesystem;

namespace {

using BuildPathsTest = RepositoryTest;

// The expected paths are relative and joined to the private folder, so each row checks one
// function against one fixed layout, with P1 as the fixture pipeline's folder name.
TEST_F(BuildPathsTest, PipelineFilesLieInTheirFoldersWhichEachCallCreates)
{
    struct Case {
        std::string name;
        fs::path (*path)(const config::pipeline&);
        fs::path expected; // below <userdata>/private
    };
    const std::vector<Case> cases{{"tables", buildMapTablesDbPath, "BuildMapping/P1/tables.db"},
                                  {"data", buildMapDataDbPath, "BuildMapping/P1/data.db"},
                                  {"mods tables", buildModsTablesDbPath, "BuildModifications/P1/tables.db"},
                                  {"mods data", buildModsDataDbPath, "BuildModifications/P1/data.db"},
                                  {"common", commonTablesDbPath, "common/P1/tables.db"}};
    const fs::path privateDir = RepositoryProcess::userData() / "private";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path expected = privateDir / c.expected;
        EXPECT_EQ(c.path(pipeline()), expected);
        // Fatal on failure, since the stat below needs the folder.
        ASSERT_TRUE(fs::is_directory(expected.parent_path()));
        EXPECT_FALSE(fs::exists(expected)) << "no file is made";
        struct stat info {};
        ASSERT_EQ(::stat(expected.parent_path().c_str(), &info), 0);
        // The mask 07777 drops the file type bits but keeps setgid, so 02770 demands full access
        // for owner and group, none for others, and the folder's group for whatever is created
        // inside.
        EXPECT_EQ(info.st_mode & 07777, 02770u) << "shared with the service account";
        // Removing the whole tree between the calls shows that the second call creates the folders
        // itself and does not rely on the first one having done so.
        fs::remove_all(privateDir);
        EXPECT_EQ(c.path(pipeline()), expected);
        EXPECT_TRUE(fs::is_directory(expected.parent_path())) << "made again";
    }
}

TEST_F(BuildPathsTest, PerformanceHistoryIsTheDestinationsFileAndNothingIsCreated)
{
    EXPECT_EQ(phdDbPath(pipeline()), RepositoryProcess::userData() / "private" / "PerfHist" / "PRD_100_PHD.db");
    EXPECT_FALSE(fs::exists(RepositoryProcess::userData() / "private"));
}

TEST_F(BuildPathsTest, PerformanceHistoryRefusesADestinationLeadingOutOfItsFolder)
{
    // The explicit length 3 keeps the embedded null character; built from the literal alone, the
    // string would end after "a".
    for (const std::string& prd : {std::string("../x"), std::string("a\0b", 3)}) {
        const config::pipeline p("App", "QAS_100", prd, "lab-1", std::nullopt, "P1", false);
        EXPECT_THROW((void)phdDbPath(p), util::TableException);
    }
    // The loop above has shown that this destination throws, so here only the text is checked; it
    // names the destination with _PHD appended, ../x becoming ../x_PHD.
    try {
        (void)phdDbPath(config::pipeline("App", "QAS_100", "../x", "lab-1", std::nullopt, "P1", false));
    } catch (const util::TableException& e) {
        EXPECT_STREQ(e.what(), "Database name leaves its database directory: '../x_PHD'");
    }
}

TEST(BuildGuards, NamesOfTheGuards)
{
    EXPECT_EQ(phdGuardName("PRD_100"), L"PRD_100_PHD");
    EXPECT_EQ(commonDbGuardName(config::pipeline("App", "QAS", "PRD", "lab", std::nullopt, "P1", false)),
              L"P1_CommonDB");
    EXPECT_EQ(kGuardWaitLimit, std::chrono::milliseconds(3600000));
}

} // namespace
