// Where the usage types place their database files, and CreateDb.
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

#include <sys/stat.h>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;
namespace fs = std::filesystem;

namespace {

using LocationTest = LegacyDbTest;

// Runs one connection per usage type and checks the path, the cached path and the folders left on
// disk. The `folder` value shapes only the Footprints path; the other two cases place the file
// straight below their area.
TEST_F(LocationTest, UsageTypesPlaceTheirFiles)
{
    struct Case {
        int usage;
        const wchar_t* folder;
        const wchar_t* name;
        fs::path expected; // below the private directory
    };
    for (const Case& c : {Case{DB_USAGE_PERF_HIST, L"PRD_PHD", L"PRD_PHD", "PerfHist/PRD_PHD.db"},
                          Case{DB_USAGE_TABLES_TO_IGNORE, L"QAS", L"QAS", "TablesToIgnore/QAS.db"},
                          Case{DB_USAGE_FOOTPRINTS, L"P1", L"Footprints", "Footprints/P1/Footprints.db"}}) {
        auto connection = connect(c.usage, c.folder, c.name);
        // The cached path stays empty until getDbPath has run once, so this check has to precede
        // the first call.
        EXPECT_EQ(connection->getCachedDbPath(), _bstr_t());
        const std::string expected = (privateDir() / c.expected).string();
        EXPECT_EQ(util::toUtf8(connection->getDbPath()), expected);
        EXPECT_EQ(util::toUtf8(connection->getCachedDbPath()), expected);
        // getDbPath works the path out again on each call; a second call must neither append to
        // the first result nor fail on folders that already exist.
        EXPECT_EQ(util::toUtf8(connection->getDbPath()), expected);
        // The first component of `expected` is the area, for example "Footprints" of
        // "Footprints/P1/Footprints.db".
        EXPECT_EQ(util::toUtf8(connection->getUsageDir()), (privateDir() / c.expected.begin()->string()).string());
        EXPECT_TRUE(fs::is_directory(fs::path(expected).parent_path())) << expected;
        EXPECT_FALSE(fs::exists(expected)) << "paths create no file";
    }
}

// Compares the free function with the path a connection computes from the same names, so the two
// ways to a file cannot drift apart.
TEST_F(LocationTest, NamedFilePathIsTheFileAConnectionOpensAndCreatesNothing)
{
    for (const int usage : {int{DB_USAGE_PERF_HIST}, int{DB_USAGE_TABLES_TO_IGNORE}}) {
        const fs::path named = namedDbFilePath(usage, L"PRD_PHD");
        // Has to come before getDbPath below, which creates the area directory. Each usage has an
        // area of its own, so the second round starts without one too.
        EXPECT_FALSE(fs::exists(named.parent_path())) << named;
        EXPECT_EQ(named.string(), util::toUtf8(connect(usage, L"PRD_PHD", L"PRD_PHD")->getDbPath()));
    }
    expectMessage([] { (void)namedDbFilePath(DB_USAGE_PERF_HIST, L"../x_PHD"); },
                  "Database name leaves its database directory: '../x_PHD'");
    // The explicit length 7 carries the NUL and the text after it into the name; without it the
    // name would end at "a" and be accepted.
    EXPECT_THROW((void)namedDbFilePath(DB_USAGE_PERF_HIST, util::toBstr(L"a\0b_PHD", 7)), util::TableException);
    // Footprints files also need a folder name, which this function does not take, so that usage
    // is refused like an unknown one.
    expectMessage([] { (void)namedDbFilePath(DB_USAGE_FOOTPRINTS, L"x"); }, "Unknown db usage type.");
}

// 02770 is full access for owner and group, none for others, plus the set-group-ID bit, which
// makes new files inherit the directory's group. The mask 07777 drops the file type bits from
// st_mode.
TEST_F(LocationTest, AreaDirectoryIsSharedWithTheServiceAccount)
{
    auto connection = connect();
    struct stat info {};
    ASSERT_EQ(::stat(util::toUtf8(connection->getUsageDir()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770);
}

TEST_F(LocationTest, FootprintsPipelineFolderIsSharedWithTheServiceAccount)
{
    auto connection = connect(DB_USAGE_FOOTPRINTS, L"P1", L"Footprints");
    // Called for its side effect: working out a Footprints path creates the pipeline folder.
    connection->getDbPath();
    struct stat info {};
    ASSERT_EQ(::stat((privateDir() / "Footprints" / "P1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770);
}

// areaName throws before the private directory is asked for, so a wrong usage type leaves no trace
// on disk.
TEST_F(LocationTest, UnknownUsageTypeIsRefusedBeforeAnythingIsCreated)
{
    auto connection = connect(14, L"X", L"X");
    using PathCall = _bstr_t (DbSqliteConnection::*)();
    for (PathCall call : {&DbSqliteConnection::getDbPath, &DbSqliteConnection::getDbDirOrFilePath,
                          &DbSqliteConnection::getUsageDir}) {
        try {
            ((*connection).*call)();
            FAIL() << "accepted";
        } catch (const util::TableException& e) {
            EXPECT_STREQ(e.what(), "Unknown db usage type.");
        }
    }
    EXPECT_THROW(connection->CreateDb(), util::TableException);
    EXPECT_FALSE(fs::exists(privateDir()));
}

// Covers a parent path, an absolute path, dot folders and a plain separator, in the database name
// as well as in the folder name.
TEST_F(LocationTest, NamesThatLeaveTheirDirectoryAreRefused)
{
    struct Case {
        int usage;
        const wchar_t* folder;
        const wchar_t* name;
        const char* message;
    };
    for (const Case& c : {
             Case{DB_USAGE_PERF_HIST, L"x", L"../../etc/x", "Database name leaves its database directory: '../../etc/x'"},
             Case{DB_USAGE_TABLES_TO_IGNORE, L"x", L"/tmp/x", "Database name leaves its database directory: '/tmp/x'"},
             Case{DB_USAGE_FOOTPRINTS, L"..", L"Footprints", "Folder name leaves its database directory: '..'"},
             Case{DB_USAGE_FOOTPRINTS, L"a/b", L"Footprints", "Folder name leaves its database directory: 'a/b'"},
             Case{DB_USAGE_FOOTPRINTS, L"P1", L"..", "Database name leaves its database directory: '..'"},
         }) {
        auto connection = connect(c.usage, c.folder, c.name);
        try {
            connection->getDbPath();
            FAIL() << c.message;
        } catch (const util::TableException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_THROW(connection->CreateDb(), util::TableException);
    }
    // Equality with the default iterator means the directory is empty. The area itself exists, but
    // both names are checked before the pipeline folder is made, so even the case with folder "P1"
    // leaves none.
    EXPECT_EQ(fs::directory_iterator(privateDir() / "Footprints"), fs::directory_iterator());
}

// A file name set explicitly replaces the name built from the database name and ".db", and its
// letter case is kept. It passes the same one-component check.
TEST_F(LocationTest, AFileFoundUnderAnotherSpellingIsOpenedWhereItIs)
{
    auto connection = connect(DB_USAGE_TABLES_TO_IGNORE, L"QAS", L"QAS");
    connection->setFileName(L"Qas.DB");
    EXPECT_EQ(util::toUtf8(connection->getDbPath()), (privateDir() / "TablesToIgnore" / "Qas.DB").string());
    connection->setFileName(L"../Qas.DB");
    try {
        connection->getDbPath();
        FAIL() << "a file name with a folder part";
    } catch (const util::TableException& e) {
        EXPECT_STREQ(e.what(), "File name leaves its database directory: '../Qas.DB'");
    }
}

// SQLite writes the database header with the first change, so an open and close alone leave a file
// of zero bytes.
TEST_F(LocationTest, CreateDbCreatesAnEmptyFileWithoutRunningAStatement)
{
    auto connection = connect(DB_USAGE_FOOTPRINTS, L"P1", L"Footprints");
    connection->CreateDb();
    const fs::path file = privateDir() / "Footprints/P1/Footprints.db";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    // CreateDb closes its handle before it returns, so no descriptor may remain.
    EXPECT_EQ(openDescriptorsOf(file), 0);
    EXPECT_NO_THROW(connection->CreateDb()); // an existing file is fine
}

// U+00DC becomes the two bytes C3 9C in the file name.
TEST_F(LocationTest, NonAsciiNameReachesTheFileSystemAsUtf8)
{
    auto connection = connect(DB_USAGE_PERF_HIST, L"PR\u00dc_PHD", L"PR\u00dc_PHD");
    connection->CreateDb();
    EXPECT_TRUE(fs::exists(privateDir() / "PerfHist" / "PR\xc3\x9c_PHD.db"));
}

TEST_F(LocationTest, CreateDbThatCannotOpenNamesTheDatabase)
{
    auto connection = connect();
    fs::create_directories(util::toUtf8(connection->getDbPath())); // a folder where the file belongs
    try {
        connection->CreateDb();
        FAIL() << "opened";
    } catch (const util::TableException& e) {
        EXPECT_STREQ(e.what(), "Cannot open database PRD_PHD");
    }
}

} // namespace
