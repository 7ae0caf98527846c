// Build maps made from a code-unit table in an in-memory database.
#include "BuildMapPayload.h"

#include "sqlite3xt/SqliteCpp.h"
#include "util/testing/CapturedLog.h"
#include "util/UtcTime.h"
#include "util/testing/ProcessTimeZone.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

using Row = std::vector<std::optional<std::string>>; // TYPE, CLAS, METHODTYPE, METHOD, PACKAGE

// 2025-03-04 05:06:07.123456789 UTC
const std::chrono::system_clock::time_point kInstant =
    std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2025), std::chrono::March,
                                                      std::chrono::day(4))) +
    5h + 6min + 7s + 123456789ns;

// The build name carries the same instant as kInstant, cut to microseconds.
http::BuildSessionParams sessionParams()
{
    return {.checksum = "1",
            .appName = "ERP",
            .buildName = "Initial QAS|sapqas|2025-03-04T05:06:07.123456Z",
            .branchName = "QAS sapqas"};
}

// 1741064767123 is kInstant in milliseconds: 2025-03-04 05:06:07.123 UTC.
BuildSessionAfterParams afterParams()
{
    return {.buildSessionId = "bs-7", .description = "empty", .generated = 1741064767123, .agentId = "agent-1"};
}

// Gives each test its own in-memory database with an empty code-unit table, so no rows carry over.
// Tests fill it with add(), build the maps with modules() and pick results by package and path,
// because the order of maps and files is undefined.
class BuildMapPayloadTest : public ::testing::Test {
protected:
    BuildMapPayloadTest() : db(":memory:", log.iLogger(), crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate)
    {
        // value() throws if the statement failed, so a test never starts without its table.
        db.exec("CREATE TABLE UNION_ALL_OBJS_WITH_DEVCLASS (TYPE TEXT, CLAS TEXT, METHODTYPE TEXT, METHOD TEXT, "
                "PACKAGE TEXT);")
            .value();
    }

    // Writes rows in the given order, which the tests on method order rely on. An empty cell is
    // stored as NULL.
    void add(const std::vector<Row>& rows)
    {
        // Prepared once, then bound and executed again for each row.
        sqlite3xt::Statement insert(db, sqlite3xt::SqlStatement("INSERT INTO UNION_ALL_OBJS_WITH_DEVCLASS "
                                                                "VALUES (?, ?, ?, ?, ?)"),
                                    log.iLogger());
        for (const auto& row : rows) {
            // Cells count from 0 but SQL parameters from 1, hence i + 1 in the binds.
            for (int i = 0; i < 5; ++i) {
                // at() throws for a row with fewer than five cells; the unchecked access in the
                // next line is therefore in range.
                if (row.at(static_cast<std::size_t>(i)))
                    insert.bind(i + 1, std::string_view(*row[static_cast<std::size_t>(i)])).value();
                else
                    insert.bind(i + 1, nullptr).value();
            }
            insert.execute().value();
        }
    }

    // The default clock stands still at kInstant, which makes the hashes predictable. A test that
    // needs moving time passes its own.
    std::vector<http::BuildMap> modules(const PayloadClock& clock = [] { return kInstant; })
    {
        return makeBuildMapModules(db, "UNION_ALL_OBJS_WITH_DEVCLASS", "cust-42", sessionParams(), afterParams(),
                                   clock);
    }

    // Throws with the package name when there is no match, rather than handing back an end
    // iterator. The reference points into `maps`, which has to outlive it.
    static const http::BuildMap& mapOf(const std::vector<http::BuildMap>& maps, const std::string& package)
    {
        const auto found = std::ranges::find_if(maps, [&](const auto& m) { return m.meta.uniqueModuleId == package; });
        if (found == maps.end())
            throw std::runtime_error("no build map for " + package);
        return *found;
    }
    // Searches by logical path; the reference points into `map`.
    static const http::BuildFile& fileOf(const http::BuildMap& map, const std::string& path)
    {
        const auto found = std::ranges::find_if(map.files, [&](const auto& f) { return f.logicalPath == path; });
        if (found == map.files.end())
            throw std::runtime_error("no file " + path);
        return *found;
    }

    // Copies the ids in file order, so that one matcher can check both content and order.
    static std::vector<std::string> uniqueIds(const http::BuildFile& file)
    {
        std::vector<std::string> ids;
        for (const auto& method : file.methods)
            ids.push_back(method.uniqueId);
        return ids;
    }

    // Must stay declared before `db`: members are constructed in this order, and the database
    // takes its logger from here. Destruction runs in reverse, so the log outlives the database.
    zl::abap::testing::CapturedLog log;
    sqlite3xt::Db db;
};

TEST_F(BuildMapPayloadTest, CodeUnitsAreNamedAlikeInEveryPackage)
{
    // Five rows for four objects in two packages: the function and the include share the group ZFG
    // and so belong in one file.
    add({{"CLAS", "ZCL_A", "METH", "M1", "ZPKG"},
         {"CLAS", "/NS/CL_B", "METH", "M2", "/NS/PKG"},
         {"FUGR", "ZFG", "FUNC", "Z_FM", "ZPKG"},
         {"FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG"},
         {"PROG", "ZPROG", "PROG", "ZPROG", "ZPKG"}});
    const auto maps = modules();
    ASSERT_EQ(maps.size(), 2u);

    struct Case {
        std::string package, filePath, uniqueId, displayName, abapType;
    };
    // A slash inside a name becomes a backslash in the path, where slashes separate the parts, but
    // stays a slash in the unique id. A method and an include carry their class or group in the
    // id, as in "INCL|ZFG|LZFGF01"; a function and a program do not.
    for (const auto& c : std::vector<Case>{
             {"ZPKG", "ZPKG/CLAS/ZCL_A", "METH|ZCL_A|M1", "METH M1", "METH"},
             {"/NS/PKG", "\\NS\\PKG/CLAS/\\NS\\CL_B", "METH|/NS/CL_B|M2", "METH M2", "METH"},
             {"ZPKG", "ZPKG/FUGR/ZFG", "FUNC|Z_FM", "FUNC Z_FM", "FUNC"},
             {"ZPKG", "ZPKG/FUGR/ZFG", "INCL|ZFG|LZFGF01", "INCL LZFGF01", "INCL"},
             {"ZPKG", "ZPKG/PROG/ZPROG", "PROG|ZPROG", "PROG ZPROG", "PROG"},
         }) {
        SCOPED_TRACE(c.uniqueId);
        const auto& file = fileOf(mapOf(maps, c.package), c.filePath);
        EXPECT_EQ(file.physicalPath, c.filePath);
        const auto method = std::ranges::find_if(file.methods, [&](const auto& m) { return m.uniqueId == c.uniqueId; });
        // Ends the test before an end iterator could be dereferenced below.
        ASSERT_NE(method, file.methods.end());
        EXPECT_EQ(method->displayName, c.displayName);
        EXPECT_EQ(method->techSpecificInfo.abapType, c.abapType);
        EXPECT_EQ(method->position, (http::Position{0, 0}));
        EXPECT_EQ(method->endPosition, (http::Position{0, 0}));
        EXPECT_FALSE(method->meta.anonymous);
        EXPECT_FALSE(method->techSpecificInfo.status);
        EXPECT_FALSE(method->techSpecificInfo.nonCodeChanges);
    }
    // One file per object, its methods in row order.
    const auto& zpkg = mapOf(maps, "ZPKG");
    // Four of the five rows are in ZPKG, and two of them share a file.
    EXPECT_EQ(zpkg.files.size(), 3u);
    EXPECT_THAT(uniqueIds(fileOf(zpkg, "ZPKG/FUGR/ZFG")), ElementsAre("FUNC|Z_FM", "INCL|ZFG|LZFGF01"));
    EXPECT_THAT(zpkg.dependencies, IsEmpty());
}

TEST_F(BuildMapPayloadTest, OneBuildMapIsWrittenAsTheBackendExpectsIt)
{
    // One package with one object keeps the whole text predictable. M2 goes in before M1 to show
    // that methods are not sorted by name.
    add({{"CLAS", "/NS/CL_B", "METH", "M2", "/NS/PKG"}, {"CLAS", "/NS/CL_B", "METH", "M1", "/NS/PKG"}});
    const auto maps = modules();
    ASSERT_EQ(maps.size(), 1u);
    // The scan arguments as written when nothing sets them: empty texts and lists, false and 0.
    const std::string scanArguments =
        R"({"appName":"","branch":"","build":"",)"
        R"("buildAttributes":{"buildSessionId":"","buildSessionIdFile":"","proxy":"","token":"","tokenFile":""},)"
        R"("buildSessionId":"","buildSessionIdFile":"","componentArguments":{"fileName":"","values":""},)"
        R"("customFilterFile":"","customerId":"","doNotCreatePropertiesFile":false,"enableNonZeroErrorCode":false,)"
        R"("execMode":"","filesExcluded":[],"filesFromArguments":[],"filesIncluded":[],"integBuildDependencies":[],)"
        R"("moduleName":"","modulePathLength":0,"packagesExcluded":"","packagesIncluded":"","pathToMetaJson":"",)"
        R"("propertiesFileName":"","proxy":"","recursive":false,"scm":"","scmBaseUrl":"","scmProvider":"",)"
        R"("scmType":"","scmVersion":"","server":"","sourcePath":"","token":"","tokenFile":"","workspacePath":""})";
    // Doubled braces are literal ones in the format text. {1} is used twice, as hash and sigHash
    // are equal.
    const auto method = [](const std::string& name) {
        const std::string hash = name + "_METH_2025-03-04 05:06:07.123456789";
        return fmt::format(R"({{"displayName":"METH {0}","endPosition":[0,0],"hash":"{1}",)"
                           R"("meta":{{"anonymous":false}},"position":[0,0],"sigHash":"{1}",)"
                           R"("techSpecificInfo":{{"abapType":"METH"}},"uniqueId":"METH|/NS/CL_B|{0}"}})",
                           name, hash);
    };
    // In a raw string the two backslashes are two characters, which is how JSON writes a single
    // one.
    const std::string golden =
        R"({"dependencies":[],"files":[{"logicalPath":"\\NS\\PKG/CLAS/\\NS\\CL_B","methods":[)" + method("M2") + "," +
        method("M1") + R"(],"physicalPath":"\\NS\\PKG/CLAS/\\NS\\CL_B"}],)" +
        R"("meta":{"agentId":"agent-1","appName":"ERP","branch":"QAS sapqas",)"
        R"("build":"Initial QAS|sapqas|2025-03-04T05:06:07.123456Z","buildScannerVersion":"1.3.1.123",)"
        R"("buildSessionId":"bs-7","customerId":"cust-42","description":"empty","generated":1741064767123,)"
        R"("scanArguments":)" +
        scanArguments + R"(,"technology":"abap","uniqueModuleId":"/NS/PKG"}})";
    // Compares text and not parsed JSON, so key order and spacing count as well.
    EXPECT_EQ(http::toJsonText(maps.front()), golden);
}

TEST_F(BuildMapPayloadTest, EachMethodIsHashedWithTheUtcTimeItIsMadeAt)
{
    // Local time far from UTC: the hash must still carry the UTC fields.
    const zl::abap::testing::ProcessTimeZone zone("Asia/Kolkata");
    add({{"CLAS", "ZCL_A", "METH", "M1", "ZPKG"}, {"CLAS", "ZCL_A", "METH", "M2", "ZPKG"}});
    // One nanosecond apart, so only the last decimals differ: 789 and 790.
    std::vector<std::chrono::system_clock::time_point> instants{kInstant, kInstant + 1ns};
    std::size_t next = 0;
    // at() throws on a third reading, so reading the clock too often fails the test as well.
    const auto maps = modules([&] { return instants.at(next++); });
    ASSERT_EQ(maps.size(), 1u);
    const auto& methods = maps.front().files.at(0).methods;
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].hash, "M1_METH_2025-03-04 05:06:07.123456789");
    EXPECT_EQ(methods[1].hash, "M2_METH_2025-03-04 05:06:07.123456790");
    for (const auto& method : methods)
        EXPECT_EQ(method.sigHash, method.hash);
    EXPECT_EQ(next, 2u) << "one reading of the clock per method";
}

TEST_F(BuildMapPayloadTest, TheSystemClockHashesWithNineDecimalsOfTheSecond)
{
    add({{"PROG", "ZPROG", "PROG", "ZPROG", "ZPKG"}});
    // Taken before the call, so its day is the earliest the hash can carry.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Without a clock argument the system clock is used. The session values play no part in the
    // hash and stay at their defaults.
    const auto maps = makeBuildMapModules(db, "UNION_ALL_OBJS_WITH_DEVCLASS", "c", {}, {});
    const std::string hash = maps.at(0).files.at(0).methods.at(0).hash.value();
    // The time varies, so only the length is compared with a sample. The assertion also guards the
    // substr calls below, which need the full text.
    ASSERT_EQ(hash.size(), std::string("ZPROG_PROG_2025-03-04 05:06:07.123456789").size()) << hash;
    EXPECT_TRUE(hash.starts_with("ZPROG_PROG_")) << hash;
    // The date is the UTC day of the call (or the next one at midnight).
    const auto day = std::chrono::floor<std::chrono::days>(before);
    // "ZPROG_PROG_" has 11 characters, so the ten from position 11 are the date, such as
    // 2025-03-04.
    EXPECT_TRUE(hash.substr(11, 10) == util::formatUtc("%F", std::chrono::sys_seconds(day)) ||
                hash.substr(11, 10) == util::formatUtc("%F", std::chrono::sys_seconds(day + std::chrono::days(1))))
        << hash;
}

TEST_F(BuildMapPayloadTest, ANullInAnyColumnEndsTheCall)
{
    // Puts the NULL into each of the five columns in turn.
    for (std::size_t column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        // Removes the previous round's rows, so that the NULL found is the one in this column.
        db.exec("DELETE FROM UNION_ALL_OBJS_WITH_DEVCLASS;").value();
        Row broken{"PROG", "ZB", "PROG", "ZB", "ZPKG"};
        broken[column].reset();
        // The complete row is inserted first: a readable row before the NULL does not turn the
        // failure into a partial result.
        add({{"PROG", "ZA", "PROG", "ZA", "ZPKG"}, broken});
        EXPECT_THROW(modules(), std::bad_optional_access);
    }
}

TEST_F(BuildMapPayloadTest, ATableWithoutRowsGivesNoBuildMaps)
{
    // No row means no group, so the result is an empty list and not an error.
    EXPECT_THAT(modules(), IsEmpty());
}

TEST_F(BuildMapPayloadTest, AMissingTableCannotBeRead)
{
    // SQLite looks the table up when it prepares the SELECT, so this fails before a first step,
    // with another exception type than a failed step.
    EXPECT_THROW(makeBuildMapModules(db, "NO_SUCH_TABLE", "c", sessionParams(), afterParams()),
                 sqlite3xt::SqliteException);
}

TEST_F(BuildMapPayloadTest, PackagesAndFilesAreGroupedWhateverTheRowOrder)
{
    // Rows of the two packages alternate, and class ZCL occurs in both. Its methods must split by
    // package: M1 and M2 to ZB, M3 to ZA.
    add({{"PROG", "ZP1", "PROG", "ZP1", "ZA"},
         {"CLAS", "ZCL", "METH", "M1", "ZB"},
         {"PROG", "ZP2", "PROG", "ZP2", "ZA"},
         {"CLAS", "ZCL", "METH", "M2", "ZB"},
         {"CLAS", "ZCL", "METH", "M3", "ZA"}});
    const auto maps = modules();
    std::vector<std::string> packages;
    for (const auto& map : maps)
        packages.push_back(map.meta.uniqueModuleId.value());
    EXPECT_THAT(packages, UnorderedElementsAre("ZA", "ZB"));
    // ZA has three objects: ZP1, ZP2 and its own ZCL.
    EXPECT_EQ(mapOf(maps, "ZA").files.size(), 3u);
    ASSERT_EQ(mapOf(maps, "ZB").files.size(), 1u);
    EXPECT_THAT(uniqueIds(mapOf(maps, "ZB").files.front()), ElementsAre("METH|ZCL|M1", "METH|ZCL|M2"));
}

TEST(BuildMapRecord, CarriesTheSessionAndKeepsTheScannerDefaults)
{
    const auto withPackage = makeBuildMapRecord("ZPKG", "cust-42", sessionParams(), afterParams());
    // Only the session's values are set here; comparing whole records then also shows that the
    // remaining fields keep their defaults.
    http::BuildMeta expected;
    expected.agentId = "agent-1";
    expected.appName = "ERP";
    expected.branch = "QAS sapqas";
    expected.build = "Initial QAS|sapqas|2025-03-04T05:06:07.123456Z";
    expected.buildScannerVersion = "1.3.1.123";
    expected.buildSessionId = "bs-7";
    expected.customerId = "cust-42";
    expected.description = "empty";
    expected.generated = 1741064767123;
    expected.uniqueModuleId = "ZPKG";
    EXPECT_EQ(withPackage, expected);
    EXPECT_EQ(withPackage.scanArguments, http::ScanArguments{});
    EXPECT_EQ(withPackage.technology, "abap");

    // Without a package the record differs in this one field only.
    expected.uniqueModuleId.reset();
    EXPECT_EQ(makeBuildMapRecord(std::nullopt, "cust-42", sessionParams(), afterParams()), expected);
}

} // namespace
