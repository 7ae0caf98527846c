/*
 * Exercises the snapshot functions, the SQLite store and the manager on a real database file in a
 * temporary folder. A fake source inserts counter rows into the database the manager hands it; the
 * tests then look at the filtered rows, the returned difference and the stored snapshot. Stored
 * snapshots are read back through a newly opened store, so a check sees what reached the file and
 * not what an object remembers. Log lines are compared as text, which makes their wording part of
 * the tested behaviour.
 */
#include "footprints/sapdata/ScmonSnapshot.h"
#include "footprints/sapdata/ScmonSnapshotManager.h"
#include "footprints/sapdata/ScmonSnapshotStore.h"

#include "util/testing/CapturedLog.h"
#include "util/testing/ProcessTimeZone.h"
#include "util/testing/TempDir.h"
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/testing/StagingDb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace zl::abap;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using zl::abap::testing::rowsOf;

namespace {

// A root of the report kind and its procedure, by a one-letter name.
ScmonSnapshotKey key(const std::string& name) { return {"S", "ZR_" + name, "PROG", "ZR_" + name}; }

// {"A", 5} becomes the key S, ZR_A, PROG, ZR_A with the count 5.
ScmonSnapshot snapshotOf(const std::map<std::string, std::int64_t>& counts)
{
    ScmonSnapshot snapshot;
    for (const auto& [name, count] : counts)
        snapshot[key(name)] = count;
    return snapshot;
}

// SCMON rows of the day as a source delivers them: one row per name and count.
class RowsSource : public IScmonDataSource {
public:
    // A list and not a map, so that one name can occur twice and its counters have to be summed.
    std::vector<std::pair<std::string, std::string>> rows; // name, COUNTER text

    void CheckScmonConfig() override {}
    // The running TRIGID tells two rows of the same name apart. Names and counters go into the SQL
    // text as they are, so a test must not use a quote in them.
    void FetchScmonData(sqlite3xt::Db& db, const std::string& date) override
    {
        int trigid = 0;
        for (const auto& [name, counter] : rows)
            db.exec(fmt::format("INSERT INTO SCMON_VDATA (TRIGID, SUBID, SLICEID, SLICESTART, ROOTTYPE, ROOTNAME, "
                                "PROCTYPE, PROCNAME, COUNTER) VALUES ({}, 1, 1, '{}', 'S', 'ZR_{}', 'PROG', 'ZR_{}', '{}')",
                                ++trigid, date, name, name, counter))
                .value();
    }
};

class ScmonSnapshotTest : public ::testing::Test {
protected:
    zl::abap::testing::CapturedLog log;
    zl::abap::testing::TempDir temp;
    // Initialised from temp, which therefore has to be declared before it. The folders below temp
    // are left for the store to create.
    std::filesystem::path file = temp.path() / "private" / "footprints" / "P1" / "scmon_snapshots.db";

    // Each call opens a connection of its own, which closes when the returned pointer is dropped.
    std::unique_ptr<SqliteScmonSnapshotStore> openStore()
    {
        return std::make_unique<SqliteScmonSnapshotStore>(file.wstring(), log.iLogger());
    }
    // The manager can be neither copied nor moved, as it holds a unique_ptr and declares a
    // destructor. Returning it works because the object is built directly in the caller's
    // variable; a named local returned from here would not compile.
    ScmonSnapshotManager manager() { return ScmonSnapshotManager(openStore(), log.iLogger()); }

    ScmonSnapshot stored(const std::string& date) { return openStore()->load(date); }

    // A name with several rows is listed once for each row; the sorting makes the result
    // comparable with a fixed list.
    static std::vector<std::string> rootNames(sqlite3xt::Db& db)
    {
        std::vector<std::string> names;
        for (const auto& row : rowsOf(db, "SELECT ROOTNAME FROM SCMON_VDATA ORDER BY ROOTNAME"))
            names.push_back(row[0]);
        return names;
    }
};

} // namespace

TEST(ScmonSnapshotDiff, NewAndChangedKeysWhateverTheDirection)
{
    struct Case {
        std::map<std::string, std::int64_t> previous, current;
        std::vector<std::string> diff;
    };
    // A lower count is a change just as a higher one is. D, which is gone from the current counts,
    // is not reported, because the difference holds keys of the current snapshot; for the same
    // reason an empty current snapshot gives an empty difference.
    const Case cases[] = {
        {{{"A", 5}, {"B", 3}}, {{"A", 5}, {"B", 4}, {"C", 1}}, {"B", "C"}},
        {{{"A", 5}}, {{"A", 4}}, {"A"}},
        {{{"A", 5}, {"D", 2}}, {{"A", 5}}, {}},
        {{}, {{"A", 1}}, {"A"}},
        {{{"A", 1}}, {}, {}},
    };
    for (const auto& c : cases) {
        ScmonKeySet expected;
        for (const auto& name : c.diff)
            expected.insert(key(name));
        EXPECT_EQ(computeScmonDiff(snapshotOf(c.previous), snapshotOf(c.current)), expected) << c.diff.size();
    }
    // Keys differ in every text, trailing blanks included.
    EXPECT_EQ(computeScmonDiff({{{"S", "ZR_A", "PROG", "ZR_A"}, 1}}, {{{"S", "ZR_A ", "PROG", "ZR_A"}, 1}}).size(), 1u);
}

// The cases share one file, but each first saves its own counts for the date and so replaces what
// the case before it left.
TEST_F(ScmonSnapshotTest, StoredCurrentAndDiffThroughTheManager)
{
    struct Case {
        std::map<std::string, std::int64_t> stored;
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> remaining; // SCMON_VDATA after the filter
        std::map<std::string, std::int64_t> storedAfter;
    };
    const Case cases[] = {
        {{{"A", 5}, {"B", 3}}, {{"A", "5"}, {"B", "4"}, {"C", "1"}}, {"ZR_B", "ZR_C"}, {{"A", 5}, {"B", 4}, {"C", 1}}},
        {{{"A", 5}}, {{"A", "4"}}, {"ZR_A"}, {{"A", 4}}},
        {{{"A", 5}, {"D", 2}}, {{"A", "5"}}, {}, {{"A", 5}}},
        {{{"A", 10}}, {{"A", "7"}, {"A", "3"}}, {}, {{"A", 10}}}, // counters of one key are summed
    };
    for (const auto& c : cases) {
        openStore()->save("20240301", snapshotOf(c.stored));
        auto snapshots = manager();
        // The baseline is taken for another day on purpose: with an empty source it saves an empty
        // snapshot, which for 20240301 would wipe the counts just stored.
        snapshots.collectBaseline(*std::make_unique<RowsSource>(), "20240229"); // no warning afterwards
        RowsSource source;
        source.rows = c.rows;
        const ScmonCollectionResult result = snapshots.collectAndDiff(source, "20240301");
        EXPECT_EQ(rootNames(*result.db), c.remaining);
        // The number of keys equals the number of rows here because each key that remains has a
        // single row; the case with two rows for A ends with none.
        EXPECT_EQ(result.diff.size(), c.remaining.size());
        EXPECT_EQ(stored("20240301"), snapshotOf(c.storedAfter));
        EXPECT_EQ(snapshots.currentDate(), "20240301");
    }
    // The log gathers the lines of all cases. This warning fits the last two, where the one
    // current key is unchanged (in the last, 7 + 3 equals the stored 10); the information line
    // below comes from the first, where B and C differ.
    EXPECT_THAT(log.lines("warning"), Contains("SCMON diff is empty (0 changed out of 1 total entries)"));
    EXPECT_THAT(log.lines("info"), Contains("SCMON diff computed: 2 changed out of 3 total entries"));
}

TEST_F(ScmonSnapshotTest, WithoutBaselineEveryKeyIsNewAndSaidSo)
{
    RowsSource source;
    source.rows = {{"A", "1"}, {"B", "2"}};
    auto first = manager();
    EXPECT_EQ(first.collectAndDiff(source, "20240301").diff.size(), 2u);
    EXPECT_THAT(log.lines("warning"),
                ElementsAre("No SCMON baseline established yet. Treating current snapshot as baseline -- all 2 entries "
                            "will appear in the diff"));
    // Collecting a difference saves the snapshot but does not count as establishing the baseline;
    // that takes collectBaseline().
    EXPECT_FALSE(first.baselineEstablished());

    // After an empty baseline the same difference comes without the warning.
    auto second = manager();
    // The source is empty, so the baseline holds no keys and both rows collected afterwards are
    // still new.
    second.collectBaseline(*std::make_unique<RowsSource>(), "20240302");
    EXPECT_TRUE(second.baselineEstablished());
    EXPECT_EQ(second.collectAndDiff(source, "20240302").diff.size(), 2u);
    // The one warning is that of the first manager, as both write to the same log.
    EXPECT_EQ(log.lines("warning").size(), 1u);
}

TEST_F(ScmonSnapshotTest, SnapshotsPersistAcrossReopening)
{
    // The edge values are a key of four empty texts with the count 0, and a count of 2 to the
    // power of 40, which does not fit into 32 bits.
    const ScmonSnapshot snapshot{{key("A"), 5}, {{"", "", "", ""}, 0}, {{"O", "/SAP/ZSRV/0001", "METH", "GET"}, 1LL << 40}};
    openStore()->save("20240301", snapshot);
    EXPECT_EQ(stored("20240301"), snapshot);
    EXPECT_THAT(stored("20240302"), IsEmpty());
    openStore()->save("20240301", {});
    EXPECT_THAT(stored("20240301"), IsEmpty());

    // Plain SQLite pages, in a folder the agent's accounts share.
    std::ifstream in(file, std::ios::binary);
    // The header of a SQLite file is 16 bytes long: 15 characters and a zero byte. The explicit
    // length in the comparison takes in the zero that ends the literal.
    std::string header(16, '\0');
    in.read(header.data(), 16);
    EXPECT_EQ(header, std::string("SQLite format 3", 16));
    struct stat folder {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    // The mask removes the file type bits. What remains is full access for owner and group, none
    // for others, and the set-group-ID bit, through which new files take the folder's group.
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
}

TEST_F(ScmonSnapshotTest, AFailedSaveKeepsThePreviousRows)
{
    openStore()->save("20240301", snapshotOf({{"A", 5}, {"B", 3}}));
    {
        // The trigger is stored in the database file, so it also acts on the connection that the
        // store opens after this scope has closed its own.
        sqlite3xt::Db db(file, log.iLogger(), crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate);
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON scmon_snapshots WHEN NEW.ROOT_NAME = 'ZR_C' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
            .value();
    }
    // The insert of ZR_C is refused after the old rows were deleted, so finding A and B with their
    // old counts proves that the delete was rolled back too.
    EXPECT_THROW(openStore()->save("20240301", snapshotOf({{"A", 6}, {"C", 1}})),
                 std::bad_expected_access<sqlite3xt::SqliteExecError>);
    EXPECT_EQ(stored("20240301"), snapshotOf({{"A", 5}, {"B", 3}}));
}

TEST_F(ScmonSnapshotTest, ADateChangeCleansThePreviousDate)
{
    auto snapshots = manager();
    RowsSource source;
    source.rows = {{"A", "1"}};
    snapshots.collectBaseline(source, "20240301");
    // An empty previous date and an unchanged date both do nothing: no row is deleted and no line
    // is logged.
    snapshots.handleDateChange("", "20240302");
    snapshots.handleDateChange("20240301", "20240301");
    EXPECT_EQ(stored("20240301").size(), 1u);
    EXPECT_THAT(log.lines("info"), ::testing::Not(Contains(::testing::HasSubstr("date change"))));

    // The argument refers to the manager's own date, which this call changes. The old date must be
    // used up before it is overwritten; the two log lines checked below would otherwise show the
    // new one.
    snapshots.handleDateChange(snapshots.currentDate(), "20240302");
    EXPECT_THAT(stored("20240301"), IsEmpty());
    EXPECT_EQ(snapshots.currentDate(), "20240302");
    EXPECT_THAT(log.lines("info"), Contains("SCMON date change detected: 20240301 -> 20240302"));
    EXPECT_THAT(log.lines("info"), Contains("Cleaned SCMON snapshot for previous date=20240301"));
}

TEST_F(ScmonSnapshotTest, ANewDayIsComparedWithThePreviousDaysLastCounts)
{
    zl::abap::testing::ProcessTimeZone west("America/New_York");
    openStore()->save("20240301", snapshotOf({{"A", 5}, {"B", 3}}));
    auto snapshots = manager();
    RowsSource source;
    source.rows = {{"A", "5"}, {"B", "1"}, {"C", "2"}}; // A ran as often today as all yesterday
    const ScmonCollectionResult result = snapshots.collectAndDiffAcrossDateChange(source, "20240301", "20240302");
    // B counts as changed because 1 differs from yesterday's 3, and C because yesterday has no
    // count for it.
    EXPECT_EQ(result.diff, (ScmonKeySet{key("B"), key("C")}));
    EXPECT_EQ(rootNames(*result.db), (std::vector<std::string>{"ZR_B", "ZR_C"}));
    EXPECT_THAT(stored("20240301"), IsEmpty());
    EXPECT_EQ(stored("20240302"), snapshotOf({{"A", 5}, {"B", 1}, {"C", 2}}));
    EXPECT_EQ(snapshots.currentDate(), "20240302");
    EXPECT_THAT(log.lines("info"), Contains("SCMON cross-date diff computed: 2 changed out of 3 total entries"));
}

TEST_F(ScmonSnapshotTest, NullKeysSumIntoEmptyTextsAndAreFilteredOut)
{
    zl::abap::testing::CapturedLog memoryLog;
    auto db = zl::abap::testing::makeStagingDb(memoryLog.iLogger());
    // The first two rows add up to 10 for one key. The third has neither key texts nor a counter,
    // and enters the snapshot as four empty texts with the count 0.
    db->exec("INSERT INTO SCMON_VDATA (TRIGID, SUBID, SLICEID, ROOTTYPE, ROOTNAME, PROCTYPE, PROCNAME, COUNTER) VALUES "
             "(1, 1, 1, 'S', 'ZR_A', 'PROG', 'ZR_A', '7'), (2, 1, 1, 'S', 'ZR_A', 'PROG', 'ZR_A', '3'), "
             "(3, 1, 1, NULL, NULL, NULL, NULL, NULL)")
        .value();
    const ScmonSnapshot snapshot = buildSnapshotFromDb(*db, memoryLog.iLogger());
    EXPECT_EQ(snapshot, (ScmonSnapshot{{key("A"), 10}, {{"", "", "", ""}, 0}}));
    // Against an empty previous snapshot both keys are in the difference, yet row 3 goes: its
    // columns hold NULL, which does not equal the empty texts of its key.
    filterScmonVDataByDiff(*db, computeScmonDiff({}, snapshot), memoryLog.iLogger());
    EXPECT_THAT(rowsOf(*db, "SELECT TRIGID FROM SCMON_VDATA ORDER BY TRIGID"), ElementsAre(ElementsAre("1"), ElementsAre("2")));
    // An empty difference keeps no row at all.
    filterScmonVDataByDiff(*db, {}, memoryLog.iLogger());
    EXPECT_THAT(rowsOf(*db, "SELECT TRIGID FROM SCMON_VDATA"), IsEmpty());
}

TEST(ScmonSnapshotDate, IsTheUtcDayOfTheSapClockInEveryZone)
{
    using namespace std::chrono;
    // The two moments lie 25 minutes apart, on either side of midnight UTC.
    const system_clock::time_point lateEvening = sys_days(year{2024} / February / 29) + hours(23) + minutes(45);
    const system_clock::time_point earlyMorning = sys_days(year{2024} / March / 1) + minutes(10);
    // Zones on both sides of UTC would shift a local date: 23:45 is already 05:15 of the next day
    // in Kolkata, and 00:10 is still 19:10 of the day before in New York. XST5 is a POSIX rule
    // five hours behind UTC and needs no zone database.
    for (const char* zone : {"UTC", "America/New_York", "XST5", "Asia/Kolkata"}) {
        zl::abap::testing::ProcessTimeZone tz(zone);
        EXPECT_EQ(scmonSnapshotDate(lateEvening), "20240229") << zone;
        EXPECT_EQ(scmonSnapshotDate(earlyMorning), "20240301") << zone;
    }
}
