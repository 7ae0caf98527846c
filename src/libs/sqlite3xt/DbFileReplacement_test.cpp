// A database built beside its target replaces it whole, also over a target that
// an interrupted write left with a hot journal.
#include "sqlite3xt/DbFileReplacement.h"
#include "sqlite3xt/testing/TestSupport.h"
#include "util/testing/ForkedChild.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {

using ResultRows = std::vector<std::vector<std::string>>;

class DbFileReplacementTest : public SqliteTest {
protected:
    // The target as a process killed in the middle of a large write leaves it:
    // pages of the open transaction already in the file, its hot journal beside.
    void leaveHotJournal(const std::filesystem::path& target)
    {
        zl::abap::testing::ForkedChild writer([&](const zl::abap::testing::ForkedChild::Side& side) {
            auto db = openDb(target);
            db->exec("PRAGMA cache_size = 2; BEGIN; DELETE FROM T;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                     "INSERT INTO T SELECT 'new ' || printf('%.500c', 'x') FROM n;")
                .value();
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        ASSERT_TRUE(writer.waitReady());
        writer.kill(SIGKILL);
        ASSERT_EQ(writer.wait(), 128 + SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(target.string() + "-journal"));
    }
};

TEST_F(DbFileReplacementTest, TheBuiltDatabaseReplacesATargetLeftWithAHotJournal)
{
    const auto target = dir / "common" / "tables.db";
    openDb(target)->exec("CREATE TABLE T (A TEXT); INSERT INTO T VALUES ('old');").value();
    leaveHotJournal(target);
    {
        // Leftovers of an earlier build that was cut short go first.
        std::filesystem::create_directories(target.parent_path());
        openDb(target.string() + ".building")->exec("CREATE TABLE HALF (A TEXT);").value();
    }

    DbFileReplacement replacement(target);
    ASSERT_FALSE(std::filesystem::exists(replacement.building()));
    openDb(replacement.building())->exec("CREATE TABLE N (A TEXT); INSERT INTO N VALUES ('built');").value();
    replacement.replace();

    EXPECT_FALSE(std::filesystem::exists(target.string() + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(replacement.building()));
    auto db = openDb(target);
    EXPECT_EQ(db->exec("PRAGMA integrity_check;").value().rows, (ResultRows{{"ok"}}));
    EXPECT_EQ(db->exec("SELECT name FROM sqlite_master;").value().rows, (ResultRows{{"N"}}));
    EXPECT_EQ(db->exec("SELECT A FROM N;").value().rows, (ResultRows{{"built"}}));
}

TEST_F(DbFileReplacementTest, ABuildThatEndsWithoutReplacingLeavesTheTargetAndNoBuildingFile)
{
    const auto target = dir / "tables.db";
    openDb(target)->exec("CREATE TABLE T (A TEXT); INSERT INTO T VALUES ('old');").value();
    std::filesystem::path building;
    {
        DbFileReplacement replacement(target);
        building = replacement.building();
        openDb(building)->exec("CREATE TABLE N (A TEXT);").value();
    }
    EXPECT_FALSE(std::filesystem::exists(building));
    EXPECT_EQ(openDb(target)->exec("SELECT A FROM T;").value().rows, (ResultRows{{"old"}}));
}

} // namespace
