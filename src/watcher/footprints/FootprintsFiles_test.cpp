/*
 * Pins the folder and file names of the footprints files, and checks that the table layer, which
 * works out the database path from usage type and pipeline name, arrives at the same file as
 * footprintsDbPath.
 */
#include "footprints/FootprintsFiles.h"

#include "sqlite3xt/DbSqliteConnection.h"
#include "util/TextConversion.h"
#include "footprints/testing/FootprintsDbFixture.h"

#include <gtest/gtest.h>

using namespace zl::abap;

namespace {

class FootprintsFilesTest : public zl::abap::testing::FootprintsDbTest {};

TEST_F(FootprintsFilesTest, EachFileLiesInItsPipelinesFolder)
{
    // Taken from the configuration in force, so only the part below it is fixed by the test.
    const std::filesystem::path privateDir = util::getPrivateDir(util::getUserDataDir());
    struct Case {
        std::filesystem::path path;
        std::filesystem::path expected;
    };
    for (const auto& c : std::vector<Case>{{footprintsDbPath("P1"), privateDir / "Footprints/P1/Footprints.db"},
                                           {footprintsJsonPath("P1"), privateDir / "Footprints/P1/Footprints.json"},
                                           {scmonSnapshotsDbPath("P1"), privateDir / "footprints/P1/scmon_snapshots.db"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.path, c.expected);
        // On Linux a backslash would be an ordinary character within a file name, not a separator.
        EXPECT_EQ(c.path.string().find('\\'), std::string::npos);
    }
}

// The collector writes the file the processor reads through the table layer.
TEST_F(FootprintsFilesTest, TheTableLayerOpensTheCollectorsDatabase)
{
    table::DbSqliteConnection connection(table::DB_USAGE_FOOTPRINTS, util::toBstr("P1"), L"Footprints",
                                         log.iLogger().get());
    // If the two differed, the processor would look for a file the collector never wrote.
    EXPECT_EQ(std::filesystem::path(util::toUtf8(connection.getDbPath())), footprintsDbPath("P1"));
}

} // namespace
