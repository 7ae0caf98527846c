/*
 * Runs the importer against a simulated SAP system whose repository tables the fixture fills.
 * Records are fed in directly or through export files, and results are read from records(), from
 * the captured log or from the CachedUsage table. Where a lock must be held elsewhere or a write
 * must fail, a forked child process does that part. The last test generates a larger repository,
 * exports it and expects the same number of objects per type back.
 */
#include "PhdImporter.h"

#include <config/UserDataPaths.h>
#include <sapsim/Dictionary.h>
#include <sapsim/Generator.h>
#include <table/testing/DSR3TableTestSupport.h>
#include <util/SingleWriterMultipleReaderGuard.h>
#include <util/testing/ForkedChild.h>
#include <util/testing/TempDir.h>

#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sys/resource.h>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
namespace sim = zl::platform::sapsim;
using ::testing::Contains;
using ::testing::HasSubstr;

// Only the name is set; WriteDb derives the database and lock names from it.
config::rfc destination(const std::string& name)
{
    config::rfc entry;
    entry.name = name;
    return entry;
}

// The repository of the QAS destination on the simulated system, and the
// exclusion queries of the import.
struct PhdImporterTest : table::test::SapTableTest {
    zl::abap::testing::TempDir directory;
    config::RfcDataSection rfcdata;

    void SetUp() override
    {
        SapTableTest::SetUp();
        // A skip in the base SetUp ends only that function, so without this check the tables would
        // still be filled.
        if (IsSkipped())
            return;
        rfcdata.prd.typequeries = {{"ALL", "SAPM*"}, {"PROG", "/sap/*"}, {"T", "SE16"}};
        // The separator and the two headings have to agree with the export files the tests write.
        rfcdata.phd = {{","}, {"Program"}, {"# Steps"}, {}};
        fill(L"TSTC", {{{L"TCODE", "SE38"}}, {{L"TCODE", "SE16"}}, {{L"TCODE", "ZBOTH"}}, {{L"TCODE", "/SAP/TX"}}});
        // ZBOTH is also in TSTC and ZRFC also in TFDIR, to show which type wins. ZINCLUDE carries
        // the SUBC value that the program lookup excludes.
        fill(L"TRDIR", {{{L"NAME", "ZBOTH"}, {L"SUBC", "1"}},
                        {{L"NAME", "ZREPORT"}, {L"SUBC", "1"}},
                        {{L"NAME", "ZINCLUDE"}, {L"SUBC", "I"}},
                        {{L"NAME", "SAPMV45A"}, {L"SUBC", "M"}},
                        {{L"NAME", "/SAP/ZPROG"}, {L"SUBC", "1"}},
                        {{L"NAME", "ZRFC"}, {L"SUBC", "1"}}});
        fill(L"TFDIR", {{{L"FUNCNAME", "ZRFC"}, {L"FMODE", "R"}}, {{L"FUNCNAME", "ZLOCAL"}, {L"FMODE", ""}}});
        fill(L"O2APPL", {{{L"APPLNAME", "ZBSP"}, {L"VERSION", "A"}}});
        // The IWSV name ends in a blank and a four-character version, as serviceWithoutVersion
        // expects. ZOTHER_SRV is listed under another object type, so a service path with that
        // name must stay untyped.
        fill(L"TADIR", {{{L"PGMID", "R3TR"}, {L"OBJECT", "IWSV"}, {L"OBJ_NAME", "ZSALES_SRV 0001"}},
                        {{L"PGMID", "R3TR"}, {L"OBJECT", "G4BA"}, {L"OBJ_NAME", "ZGROUP"}},
                        {{L"PGMID", "R3TR"}, {L"OBJECT", "PROG"}, {L"OBJ_NAME", "ZOTHER_SRV"}}});
        fill(L"WDY_COMPONENT", {{{L"COMPONENT_NAME", "ZWDC"}, {L"VERSION", "A"}}});
    }

    // Rows given by field name; the other fields blank (dates initial).
    void fill(const std::wstring& table, const std::vector<std::map<std::wstring, std::string>>& rows)
    {
        const auto definition = *sim::standardTable(table);
        std::vector<std::vector<std::string>> values;
        for (const auto& row : rows) {
            auto& line = values.emplace_back();
            for (const auto& field : definition.fields) {
                // The loop follows the definition, so a misspelled field name in a row raises no
                // error; the field just stays blank.
                const auto it = row.find(field.name);
                line.push_back(it != row.end() ? it->second : field.inttype == L'D' ? "00000000" : "");
            }
        }
        define(definition, values);
    }

    // Each call copies rfcdata as it is at that moment, so a test has to change the settings
    // before it asks for an importer.
    PhdImporter importer() { return PhdImporter(directory.path(), destination("QAS"), destination("PRD"), rfcdata, log.logger); }

    // Splits the log as it stands now; call it again after further steps.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(log.text());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    std::vector<PhdRecord> cachedUsage()
    {
        auto database = connect();
        // Sorting by name gives the comparisons a fixed order. The columns come as type, name,
        // count and are put into the record's order of name, count, type below.
        const auto result = peer(*database)->exec("SELECT TYPE, NAME, COUNT FROM CachedUsage ORDER BY NAME;").value();
        std::vector<PhdRecord> rows;
        for (const auto& row : result.rows)
            rows.push_back({row.at(1), std::stoll(row.at(2)), row.at(0)});
        return rows;
    }
};

TEST_F(PhdImporterTest, TypesFromTheRepositoryTheLastOperationWinning)
{
    auto phd = importer();
    phd.mergeFileRecords({{"SE38", 1, ""},
                          {"ZBOTH", 2, ""},   // a transaction and a program: PROG
                          {"ZRFC", 3, ""},    // a program and a remote-enabled module: FUNC
                          {"ZLOCAL", 4, ""},  // not remote-enabled
                          {"ZINCLUDE", 5, ""},
                          {"ZBSP", 6, ""},
                          {"/SAP/OPU/ODATA/SAP/ZSALES_SRV/ORDERS", 7, ""},
                          {"/SAP/OPU/ODATA/SAP/ZSALES_SRV/", 8, ""},
                          {"/SAP/OPU/ODATA/SAP/ZSALES_SRV", 9, ""}, // no closing slash: no service
                          {"/SAP/OPU/ODATA/SAP/ZOTHER_SRV/", 10, ""},
                          {"/SAP/OPU/ODATA4/SAP/ZGROUP/DEFAULT/0001/", 11, ""},
                          {"/SAP/BC/WEBDYNPRO/SAP/ZWDC", 12, ""}});
    phd.findAllTypes(*conn);
    phd.aggregateRecords();
    phd.filterUntyped();

    // Keyed by name, so if the two ZSALES_SRV records were not joined, one would overwrite the
    // other and the count would be 7 or 8, not 15.
    std::map<std::string, std::pair<std::string, std::int64_t>> typed;
    for (const auto& record : phd.records())
        typed[record.name] = {record.type, record.count};
    const std::map<std::string, std::pair<std::string, std::int64_t>> expected = {
        {"SE38", {"TCOD", 1}},       {"ZBOTH", {"PROG", 2}},  {"ZRFC", {"FUNC", 3}},  {"ZBSP", {"WAPA", 6}},
        {"ZSALES_SRV", {"IWSV", 15}}, {"ZGROUP", {"G4BA", 11}}, {"ZWDC", {"WDYN", 12}},
    };
    EXPECT_EQ(typed, expected);
    const auto lines = this->lines();
    EXPECT_THAT(lines, Contains("info|Finding types for TCOD records"));
    // Two, because hits are counted for each path before aggregation joins them.
    EXPECT_THAT(lines, Contains(::testing::MatchesRegex(R"(info\|Found 2 IWSVs in [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})")));
    // Twelve records went in and the two ZSALES_SRV paths became one, which leaves eleven. ZLOCAL,
    // ZINCLUDE, the path without a closing slash and the ZOTHER_SRV path have no type, which
    // leaves seven.
    EXPECT_THAT(lines, Contains("info|Filtered 4 records without type. Remaining: 7"));
}

TEST_F(PhdImporterTest, QueriesOfTypeAllOrTheExactTypeRemoveRecords)
{
    auto phd = importer();
    phd.mergeFileRecords({{"SAPMV45A", 1, ""}, {"/SAP/ZPROG", 2, ""}, {"/SAP/TX", 3, ""}, {"SE16", 4, ""}});
    phd.findAllTypes(*conn);
    phd.filterByTypeQueries();
    // "SAPM*" applies to every type, "/sap/*" only to programs, "T" to nothing.
    EXPECT_EQ(phd.records(), (std::vector<PhdRecord>{{"/SAP/TX", 3, "TCOD"}, {"SE16", 4, "TCOD"}}));
    EXPECT_THAT(lines(), Contains("info|Filtered 2 records using type queries. Remaining: 2"));
    phd.logTypeCounts();
    EXPECT_THAT(lines(), Contains("info|Type: TCOD = 2"));
    EXPECT_THAT(lines(), Contains("info|Type: WDYN = 0"));
}

TEST_F(PhdImporterTest, MergingAddsCountsAndKeepsTheFirstType)
{
    auto phd = importer();
    phd.mergeFileRecords({{"SE38", 1, "TCOD"}, {"SE16", 2, ""}});
    // SE38 returns with another type: the counts give 1 + 5 = 6, and the type stays TCOD. ZNEW
    // goes to the end, so the order of first appearance is kept.
    phd.mergeFileRecords({{"SE38", 5, "PROG"}, {"ZNEW", 7, ""}});
    EXPECT_EQ(phd.records(), (std::vector<PhdRecord>{{"SE38", 6, "TCOD"}, {"SE16", 2, ""}, {"ZNEW", 7, ""}}));

    // Files whose counts add up beyond the largest count: held at it.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // ZNEW already has 7, so this sum would pass the maximum by 4 and is held at it. The next call
    // adds to a count that is already at the limit.
    phd.mergeFileRecords({{"ZNEW", kMax - 3, ""}});
    phd.mergeFileRecords({{"ZNEW", kMax, ""}});
    EXPECT_EQ(phd.records().back(), (PhdRecord{"ZNEW", kMax, ""}));
}

TEST_F(PhdImporterTest, ReadsTheFilesOfTheDirectoryButNotOfItsSubdirectories)
{
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the importer opens it.
    std::ofstream(directory.path() / "a.csv") << "Program,# Steps\nSE38,5\n";
    std::ofstream(directory.path() / "b.csv") << "Program,# Steps\nSE38,2\nSE16,1\n";
    fs::create_directory(directory.path() / "older");
    std::ofstream(directory.path() / "older" / "c.csv") << "Program,# Steps\nZOLD,1\n";
    auto phd = importer();
    phd.readDirectory();
    auto records = phd.records();
    // Sorted because the order in which the files are visited is not fixed. SE38 adds up to 5 + 2
    // = 7 either way.
    std::ranges::sort(records, {}, &PhdRecord::name);
    EXPECT_EQ(records, (std::vector<PhdRecord>{{"SE16", 1, ""}, {"SE38", 7, ""}}));
    EXPECT_THAT(lines(), Contains("debug|Skipping non-regular file: " + (directory.path() / "older").string()));
}

TEST_F(PhdImporterTest, EachWriteReplacesTheTable)
{
    auto first = importer();
    first.mergeFileRecords({{"SE38", 5, "TCOD"}, {"ZOLD", 1, "PROG"}});
    first.WriteDb();
    auto second = importer();
    // The first count does not fit into 32 bits, so a narrower write would show. ZUNTYPED must
    // appear only in the number of skipped records.
    second.mergeFileRecords({{"ZNEW", 9000000000, "FUNC"}, {"ZUNTYPED", 1, ""}});
    second.WriteDb();
    // Neither row of the first write is left, which shows that the table is replaced and not added
    // to.
    EXPECT_EQ(cachedUsage(), (std::vector<PhdRecord>{{"ZNEW", 9000000000, "FUNC"}}));
    const auto lines = this->lines();
    EXPECT_THAT(lines, Contains("info|Wrote 1 records to CachedUsage table. Skipped 1 records."));
    EXPECT_THAT(lines, Contains(HasSubstr("WaitToWrite -- start (PRD_PHD)")));
    EXPECT_THAT(lines, Contains(HasSubstr("DoneWriting -- end (PRD_PHD)")));
}

TEST_F(PhdImporterTest, AHeldWriteLockTimesOutAndNothingIsWritten)
{
    auto before = importer();
    before.mergeFileRecords({{"SE38", 5, "TCOD"}});
    before.WriteDb();
    // The lock is held by another process, as a second import running at the same time would hold
    // it.
    testing::ForkedChild holder([&](const testing::ForkedChild::Side& side) {
        util::SingleWriterMultipleReaderGuard guard(L"PRD_PHD", log.logger, util::getLockFilePath);
        const auto writing = guard.WaitToWrite(std::chrono::milliseconds(5000));
        // Signalled only once the lock is held, so the parent cannot call WriteDb too early.
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(holder.waitReady());
    auto blocked = importer();
    blocked.mergeFileRecords({{"ZNEW", 1, "PROG"}});
    // The default wait is 3600000 ms, an hour; a short one lets the test end quickly.
    blocked.setWriteLockTimeout(std::chrono::milliseconds(200));
    EXPECT_THROW(blocked.WriteDb(), std::runtime_error);
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(cachedUsage(), (std::vector<PhdRecord>{{"SE38", 5, "TCOD"}}));
}

TEST_F(PhdImporterTest, AFailureWhileWritingRowsKeepsThePreviousTable)
{
    auto before = importer();
    before.mergeFileRecords({{"SE38", 5, "TCOD"}});
    before.WriteDb();
    // The size after the small write is the base for the limit set in the child.
    const auto size = fs::file_size(privateDir() / "PerfHist" / "PRD_PHD.db");
    // A file size limit applies to the whole process, so it is set in a child and does not hinder
    // the test process.
    testing::ForkedChild writer([&](const testing::ForkedChild::Side&) {
        // By default this signal would end the child when the limit is passed. Ignored, it leaves
        // a failed write that WriteDb can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Allows 8192 bytes of growth. The 20000 names below have at least 26 characters each,
        // more than 520000 bytes, so the write cannot finish.
        const rlimit limit{size + 8192, size + 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto big = importer();
        std::vector<PhdRecord> records;
        for (int i = 0; i < 20000; ++i)
            records.push_back({"ZPROGRAM_WITH_A_LONG_NAME_" + std::to_string(i), i + 1, "PROG"});
        big.mergeFileRecords(records);
        try {
            big.WriteDb();
            // The exit status is turned round: a write that succeeds gives 1 and fails the test,
            // the expected exception gives 0.
            return 1;
        } catch (const std::exception&) {
            return 0;
        }
    });
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(cachedUsage(), (std::vector<PhdRecord>{{"SE38", 5, "TCOD"}}));
}

TEST_F(PhdImporterTest, AnExportOfAGeneratedSystemIsTypedByItsRepository)
{
    auto image = landscape.image();
    sim::generateRepository(image, {6000, 0, 7});
    // One export line per object a user can start, written as the statistics show it.
    std::map<std::string, std::int64_t> expected;
    std::ofstream file(directory.path() / "export.csv");
    file << "Program,# Steps\n";
    // Writes an export line for each wanted row and counts the row in the same step, so the file
    // and the expectation cannot drift apart.
    const auto exportRows = [&](const wchar_t* table, const std::string& type, std::size_t nameField,
                                const std::function<bool(const std::vector<std::string>&)>& wanted,
                                const std::function<std::string(const std::string&)>& asExported) {
        // Fields are picked by position here and in the conditions below, so the numbers depend on
        // the field order of the tables.
        image.forEachRow(table, [&](const std::vector<std::string>& row) {
            if (wanted(row)) {
                file << asExported(row[nameField]) << ",3\n";
                ++expected[type];
            }
            return true;
        });
    };
    const auto all = [](const std::vector<std::string>&) { return true; };
    const auto same = [](const std::string& name) { return name; };
    exportRows(L"TSTC", "TCOD", 0, all, same);
    exportRows(L"TRDIR", "PROG", 0, [](const auto& row) { return row[2] == "1"; }, same);
    exportRows(L"TFDIR", "FUNC", 0, [](const auto& row) { return row[6] == "R"; }, same);
    exportRows(L"O2APPL", "WAPA", 0, all, same);
    // Services of a namespace sit under the namespace's own path, which the
    // import does not type; only those under /sap/ are exported here.
    exportRows(L"TADIR", "IWSV", 2, [](const auto& row) { return row[1] == "IWSV" && row[2][0] != '/'; },
               [](const std::string& name) { return "/sap/opu/odata/sap/" + name.substr(0, name.find(' ')) + "/Items"; });
    // The group name goes into the path whole, since the G4BA lookup compares it unchanged; the
    // service name above is cut at its blank because the IWSV lookup drops the version.
    exportRows(L"TADIR", "G4BA", 2, [](const auto& row) { return row[1] == "G4BA" && row[2][0] != '/'; },
               [](const std::string& name) { return "/sap/opu/odata4/sap/" + name + "/srvd/0001/"; });
    exportRows(L"WDY_COMPONENT", "WDYN", 0, all,
               [](const std::string& name) { return "/sap/bc/webdynpro/sap/" + name; });
    // Left out of `expected`: no lookup may type it, and filterUntyped has to remove it.
    file << "ZNOT_IN_THE_SYSTEM,5\n";
    // Closed by hand so that all lines are written before readDirectory opens the file.
    file.close();
    // A type with no generated objects would make the comparison below prove nothing for it.
    for (const auto* type : kPhdObjectTypes)
        ASSERT_GT(expected[type], 0) << type << " is not generated";

    rfcdata.prd.typequeries.clear();
    auto phd = importer();
    phd.readDirectory();
    phd.findAllTypes(*conn);
    phd.aggregateRecords();
    phd.filterUntyped();
    // Counts objects, not steps. The comparison needs names that are unique across the types,
    // since equal names are merged on reading and end with a single type.
    std::map<std::string, std::int64_t> typed;
    for (const auto& record : phd.records())
        ++typed[record.type];
    EXPECT_EQ(typed, expected);
}

} // namespace
} // namespace zl::abap::cli
