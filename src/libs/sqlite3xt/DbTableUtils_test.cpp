// Table checks, drops and database-file operations of DbSqliteConnection on real files.
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// Gives each test a connection and the path of its database file. connect() alone does not create
// the file; tests that need it call CreateDb or run a command first.
class TableUtilsTest : public LegacyDbTest {
protected:
    void SetUp() override
    {
        LegacyDbTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it is checked here before a
        // connection is made.
        if (IsSkipped())
            return;
        db = connect();
        path = util::toUtf8(db->getDbPath());
    }
    std::vector<std::string> names(const std::string& type)
    {
        // Collects the first column of the result. SQLite sorts by byte value here, so capitals
        // precede small letters: X_TMP_ comes before tmp_c in the expected lists.
        std::vector<_bstr_t> found;
        db->ExecuteCommandSqlite(util::toBstr("SELECT name FROM sqlite_master WHERE type='" + type + "' ORDER BY name;"),
                                 &found, nullptr, nullptr, nullptr, nullptr);
        std::vector<std::string> result;
        for (const auto& name : found)
            result.push_back(util::toUtf8(name));
        return result;
    }
    // Replaces the pauses of DropDb/DropDbFile by a record of them.
    void recordPauses(std::function<int(const std::string&)> remove = removeUnlessOpenHere)
    {
        // The replaced wait returns at once, so a test of twenty one-second pauses takes no time.
        // The lambda refers to this fixture, which therefore has to outlive its use by `db`.
        DbFileRemoval removal;
        removal.remove = std::move(remove);
        removal.wait = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        db->setFileRemoval(std::move(removal));
    }

    std::unique_ptr<DbSqliteConnection> db;
    std::string path;
    // DropDbFile fails after twenty tries, one second apart, with the errno of the last.
    void expectDropDbFileToGiveUp(const std::string& error)
    {
        try {
            db->DropDbFile();
            ADD_FAILURE() << "no exception";
        } catch (const util::FileUtilException& e) {
            EXPECT_EQ(std::string(e.what()), "(#open files: 0) " + error + " - Remove failed: DropDbFile " + path);
        }
        // Twenty entries, not nineteen: the pause also follows the last failed try.
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(20, std::chrono::milliseconds(1000)));
        EXPECT_TRUE(fs::exists(path));
    }

    // Grows over the whole test; a test that checks a second removal clears it first.
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(TableUtilsTest, TableExistsInBothModesInAndOutsideATransaction)
{
    // One object of each kind: T with three rows, E without rows, a view V and an index I.
    db->ExecuteCommand(L"CREATE TABLE T (A, B); INSERT INTO T VALUES (1, 2), (3, 4), (5, 6);"
                       L"CREATE TABLE E (A); CREATE VIEW V AS SELECT A FROM T; CREATE INDEX I ON T (B);");
    struct Case {
        const wchar_t* table;
        bool withCount;
        bool exists;
        int count; // what the pointer holds afterwards; it starts at 77
    };
    const Case cases[] = {
        {L"T", false, true, 77},       {L"T", true, true, 3},         {L"E", true, true, 0},
        {L"V", false, true, 77},       {L"V", true, false, 77},       {L"MISSING", false, false, 77},
        {L"MISSING", true, false, 77}, {L"I", false, false, 77},      {L"t", false, true, 77},
    };
    for (bool inTransaction : {false, true}) {
        // The second round runs on the transaction's connection instead of temporary ones; the
        // answers have to be the same.
        if (inTransaction)
            db->beginTransaction();
        for (const Case& c : cases) {
            int count = 77;
            EXPECT_EQ(db->TableExists(c.table, c.withCount ? &count : nullptr), c.exists)
                << util::toUtf8(c.table) << " count " << c.withCount << " transaction " << inTransaction;
            EXPECT_EQ(count, c.count) << util::toUtf8(c.table) << " transaction " << inTransaction;
        }
    }
    // The transaction's own connection holds the file open, so it has to end before the
    // descriptors are counted.
    db->endTransaction();
    EXPECT_EQ(openDescriptorsOf(path), 0) << "temporary connections are closed";
}

TEST_F(TableUtilsTest, TableExistsFailuresNameTableAndDatabase)
{
    try {
        db->TableExists(L"T)", nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_EQ(std::string(e.what()), "near \")\": syntax error. Table=T). Database=" + path);
    }
    try {
        int count = 0;
        // The quote in the name joins the closing one to form '' inside the literal, which SQL
        // reads as an escaped quote. The string never ends, so the tokenizer fails.
        db->TableExists(L"X'", &count);
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_THAT(e.what(), StartsWith("TableExists. db=PRD_PHD err=unrecognized token: "));
        EXPECT_THAT(e.what(), HasSubstr(" in SELECT name FROM sqlite_master WHERE type='table' AND name='X'';"
                                        " X'"));
    }
}

TEST_F(TableUtilsTest, DropTablesDropsTablesWithThePrefixOnly)
{
    struct Case {
        const wchar_t* prefix;
        std::vector<std::string> tablesLeft;
        std::vector<std::string> indexesLeft;
    };
    // TMP_IDX starts with TMP_ but is an index on X_TMP_, so the first case keeps it. The second
    // case drops X_TMP_, and the index goes with its table. The small letters of tmp_c protect it
    // from TMP_.
    const Case cases[] = {
        {L"TMP_", {"X_TMP_", "tmp_c"}, {"TMP_IDX"}},
        {L"X", {"TMP_A", "TMP_B", "tmp_c"}, {}},
        {L"NOPE", {"TMP_A", "TMP_B", "X_TMP_", "tmp_c"}, {"TMP_IDX"}},
        {L"", {}, {}},
    };
    for (const Case& c : cases) {
        db->ExecuteCommand(L"CREATE TABLE TMP_A (A); CREATE TABLE TMP_B (A); CREATE TABLE tmp_c (A);"
                           L"CREATE TABLE X_TMP_ (A); CREATE INDEX TMP_IDX ON X_TMP_ (A);");
        db->DropTables(c.prefix);
        EXPECT_EQ(names("table"), c.tablesLeft) << util::toUtf8(c.prefix);
        EXPECT_EQ(names("index"), c.indexesLeft) << util::toUtf8(c.prefix);
        // Empties the database so that the CREATE statements of the next case do not meet existing
        // tables.
        db->DropTables(L"");
    }
}

TEST_F(TableUtilsTest, DropTableInATransactionIsUndoneWithIt)
{
    db->ExecuteCommand(L"CREATE TABLE T (A);");
    db->beginTransaction();
    db->DropTable(L"T");
    // A missing table is passed over without an exception and leaves the transaction usable.
    db->DropTable(L"MISSING");
    // TableExists asks through the transaction's connection and sees the drop at once, while the
    // count below still finds the entry of T. After endTransaction the drop is committed and the
    // count is 0.
    EXPECT_FALSE(db->TableExists(L"T", nullptr));
    EXPECT_EQ(count(*db, "sqlite_master"), "1") << "not yet committed";
    db->endTransaction();
    EXPECT_EQ(count(*db, "sqlite_master"), "0");
}

TEST_F(TableUtilsTest, ColumnsAreListedInOrderAndAppended)
{
    db->ExecuteCommand(L"CREATE TABLE T (Alpha, beta, GAMMA);");
    // The entry present beforehand shows that getTableColumns appends instead of replacing.
    std::vector<_bstr_t> columns{L"kept"};
    db->getTableColumns(L"T", columns);
    EXPECT_EQ(columns, (std::vector<_bstr_t>{L"kept", L"Alpha", L"beta", L"GAMMA"}));
    EXPECT_TRUE(db->hasColumn(L"T", L"beta"));
    EXPECT_FALSE(db->hasColumn(L"T", L"BETA")) << "exact comparison";
    EXPECT_FALSE(db->hasColumn(L"T", L"kept")) << "a fresh list";
    try {
        db->getTableColumns(L"NOPE", columns);
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        // The first NOPE belongs to SQLite's message, the second is the table name added by
        // getTableColumns.
        EXPECT_EQ(std::string(e.what()), "no such table: NOPE NOPE");
    }
    // Still the four entries from before: the failed call added nothing.
    EXPECT_EQ(columns.size(), 4u);
    EXPECT_EQ(openDescriptorsOf(path), 0);
}

TEST_F(TableUtilsTest, FixedAnswers)
{
    try {
        db->getColCount(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_EQ(std::string(e.what()), "DbSqliteConnection::getColCount not impl. db=PRD_PHD");
    }
    EXPECT_EQ(db->getFirstRowSelect(L"T"), _bstr_t(L"SELECT * FROM T limit 1;"));
    // Neither call opened the database, since opening it for a command would have created the
    // file.
    EXPECT_FALSE(fs::exists(path)) << "runs nothing";
}

TEST_F(TableUtilsTest, DbFileExistsDropDbFileAndDropDb)
{
    EXPECT_FALSE(db->dbFileExists());
    db->CreateDb();
    EXPECT_TRUE(db->dbFileExists());
    db->DropDbFile();
    EXPECT_FALSE(fs::exists(path));
    // The probe finds nothing, so no removal is tried and no pause is made.
    EXPECT_NO_THROW(db->DropDbFile()) << "a missing file is no error";

    // Running a command creates the file again after the drop.
    db->ExecuteCommand(L"CREATE TABLE T (A);");
    db->DropDb();
    EXPECT_FALSE(db->dbFileExists());
    // A directory at the database's path goes with everything below it.
    fs::create_directories(fs::path(path) / "sub");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the drop.
    std::ofstream(fs::path(path) / "sub" / "file") << "x";
    EXPECT_TRUE(db->dbFileExists()) << "the probe opens directories too";
    db->DropDb();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TableUtilsTest, DropDbFileEndsTheTransactionFirst)
{
    db->ExecuteCommand(L"CREATE TABLE T (A);");
    db->beginTransaction();
    // Leaves an uncommitted row, so the transaction has written something when DropDbFile ends it.
    db->ExecuteCommand(L"INSERT INTO T VALUES (1);");
    db->DropDbFile();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TableUtilsTest, RemovalRetriesEverySecondAndGivesUpAfterTwentyTries)
{
    // Root may delete any file: a non-empty directory is what keeps failing.
    fs::create_directories(fs::path(path) / "sub");
    // Keeps the real removal function and replaces only the wait.
    recordPauses();
    // std::remove refuses a directory with entries with ENOTEMPTY, which is 39 on Linux.
    expectDropDbFileToGiveUp("Errno=39  Error: Directory not empty");
}

TEST_F(TableUtilsTest, RemovalStopsAtTheFirstSuccessfulTry)
{
    db->CreateDb();
    int tries = 0;
    // Tries one and two fail with EACCES and the third really removes the file: three tries with
    // two pauses between them.
    recordPauses([&](const std::string& file) { return ++tries < 3 ? EACCES : removeUnlessOpenHere(file); });
    db->DropDbFile();
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(pauses.size(), 2u);
    EXPECT_FALSE(fs::exists(path));

    tries = 0;
    pauses.clear();
    // The file has to exist, or the probe in DropDb would return before the first try.
    db->CreateDb();
    // Counts the try and reports the file as gone without touching it.
    recordPauses([&](const std::string&) { return ++tries, ENOENT; });
    db->DropDb();
    EXPECT_EQ(tries, 1) << "a file gone meanwhile ends the tries";
    EXPECT_TRUE(pauses.empty());
}

TEST_F(TableUtilsTest, FileHeldOpenByThisProcessIsNotRemoved)
{
    db->ExecuteCommand(L"CREATE TABLE T (A);");
    // A second connection in this process keeps a descriptor on the file, which
    // isOpenInThisProcess finds by device and inode.
    auto reader = peer(*db);
    ASSERT_TRUE(reader->exec("SELECT count(*) FROM T;").has_value());
    recordPauses();
    expectDropDbFileToGiveUp("Errno=16  Error: Device or resource busy");
    // Closing the reader releases the descriptor, so the same call now succeeds. Its pauses are
    // not checked.
    reader.reset();
    db->DropDbFile();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TableUtilsTest, CopyReplacesTheFileAndClearsReadOnly)
{
    auto source = connect(DB_USAGE_PERF_HIST, L"SRC", L"SRC");
    source->ExecuteCommand(L"CREATE TABLE S (A); INSERT INTO S VALUES (1), (2);");
    db->ExecuteCommand(L"CREATE TABLE T (A);");
    const std::string sourcePath = util::toUtf8(source->getDbPath());
    // Takes the write permission from the source, which a plain copy would pass on to the target.
    fs::permissions(sourcePath, fs::perms::owner_read | fs::perms::group_read);

    db->copyDbFileFrom(*source);
    int rows = 0;
    EXPECT_TRUE(db->TableExists(L"S", &rows));
    EXPECT_EQ(rows, 2);
    // T was in the old target file; its absence shows that the file was replaced and not merged.
    EXPECT_FALSE(db->TableExists(L"T", nullptr));
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(fs::status(sourcePath).permissions() & fs::perms::owner_write, fs::perms::none) << "source unchanged";

    // No command runs on this connection, so its file does not exist and the copy fails at the
    // source.
    auto missing = connect(DB_USAGE_PERF_HIST, L"NONE", L"NONE");
    try {
        db->copyDbFileFrom(*missing);
        ADD_FAILURE() << "no exception";
    } catch (const util::FileUtilException& e) {
        EXPECT_THAT(e.what(), StartsWith("Error while attempting to copy a file or directory:  "));
        EXPECT_THAT(e.what(), HasSubstr("FromPath: " + util::toUtf8(missing->getDbPath()) + "  ToPath: " + path));
    }
}

TEST_F(TableUtilsTest, UniqueNamesCountInBaseNine)
{
    const fs::path area = util::toUtf8(db->getUsageDir());
    EXPECT_EQ(db->getUniqueDbName(L"run"), _bstr_t(L"run"));
    std::ofstream(area / "run") << "a file does not take the name";
    EXPECT_EQ(db->getUniqueDbName(L"run"), _bstr_t(L"run"));
    fs::remove(area / "run");

    fs::create_directory(area / "run");
    fs::create_directory(area / "run2");
    // run and run2 are taken as directories, so the third candidate is the first free one.
    EXPECT_EQ(db->getUniqueDbName(L"run"), _bstr_t(L"run3"));
    for (const char* name : {"run3", "run4", "run5", "run6", "run7", "run8"})
        fs::create_directory(area / name);
    // The names for n = 1 to 8 are taken, and n = 9 is written 10 in base 9.
    EXPECT_EQ(db->getUniqueDbName(L"run"), _bstr_t(L"run10")) << "the ninth name";
}

TEST_F(TableUtilsTest, UniqueNamesEndAtTheLimit)
{
    // Ten thousand directories are made in memory: on disk they take seconds.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string.
    std::string pattern = "/dev/shm/unique-names-XXXXXX";
    const fs::path area = ::mkdtemp(pattern.data());
    fs::create_directories(privateDir());
    // Puts the link where the usage directory of `other` is looked up, so that the names are
    // checked in the memory-backed area. It has to exist before the connection is used.
    fs::create_directory_symlink(area, privateDir() / "TablesToIgnore");
    auto other = connect(DB_USAGE_TABLES_TO_IGNORE, L"DEV", L"DEV");

    fs::create_directory(area / "x");
    std::string last;
    // Takes all names from n = 2 to the last one below the limit; the bare x was made above. The
    // digits are built here separately from the code under test.
    for (int n = 2; n <= 9999; ++n) {
        std::string digits;
        for (int rest = n; rest > 0; rest /= 9)
            digits.insert(digits.begin(), static_cast<char>('0' + rest % 9));
        last = "x" + digits;
        fs::create_directory(area / last);
    }
    // 9999 = 1·6561 + 4·729 + 6·81 + 4·9 + 0, hence the digits 14640.
    EXPECT_EQ(last, "x14640");
    try {
        other->getUniqueDbName(L"x");
        ADD_FAILURE() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_EQ(std::string(e.what()), "DbSqliteConnection::getUniqueDbName. over limit!");
    }
    // Frees only the last candidate, which shows that n = 9999 is still tried before the limit
    // ends the search.
    fs::remove(area / "x14640");
    EXPECT_EQ(other->getUniqueDbName(L"x"), _bstr_t(L"x14640"));
    fs::remove_all(area);
}

} // namespace
