// Copies of SAP repository tables from the simulated system into encrypted
// local databases: whole tables through RfcTableReader, filtered ones through
// the readers with an IN-list, failures in the middle of a read, and a whole
// generated repository checked row for row against the image.
#include "table/testing/DSR3TableTestSupport.h"
#include "IncludeCaller.h"
#include "TableReader_ENHINCINX.h"
#include "TableReader_TADIR.h"
#include "TableReader_TDEVC.h"
#include "TableReader_TFDIR.h"
#include "TableReader_TMDIR.h"
#include "TableReader_TTZCU.h"
#include "TableReader_WBCROSSGT.h"
#include "TableReader_WBCROSSI.h"
#include "abapinc/AbapNames.h"
#include "abapinc/WfException.h"
#include "rfccpp/Select.h"
#include "sapsim/Generator.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <fstream>
#include <tuple>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::table;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;
namespace sim = zl::platform::sapsim;

namespace {

std::string rtrim(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

Rows sortedByPackage(Rows rows)
{
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(a[2], a[0], a[1]) < std::tie(b[2], b[0], b[1]);
    });
    return rows;
}

class SapCopyTest : public test::SapTableTest {
protected:
    std::string keyHex() override { return test::processKeyHex(); }

    void SetUp() override
    {
        SapTableTest::SetUp();
        if (IsSkipped())
            return;
        target = std::make_unique<sqlite3xt::Db>(dir / "copy.db", logger,
                                                 crypto::UnprotectedBlob(configuredDatabaseKey()),
                                                 sqlite3xt::Mode::ReadWriteCreate);
        // Rows are inserted one by one outside a transaction here; no sync for each.
        target->exec("PRAGMA synchronous = OFF;").value();
    }

    Rows local(const std::string& sql) { return target->exec(sql).value().rows; }
    std::int64_t localCount(const std::string& sql) { return std::stoll(local(sql).at(0).at(0)); }

    // The image's rows of `table`, the named fields only, trailing blanks dropped.
    Rows imageRows(const wchar_t* table, const std::vector<std::wstring>& fields)
    {
        auto image = landscape.image();
        const auto definition = image.tableDefinition(table);
        std::vector<std::size_t> indexes;
        for (const auto& field : fields)
            indexes.push_back(*definition->fieldIndex(field));
        Rows rows;
        image.forEachRow(table, [&](const std::vector<std::string>& values) {
            std::vector<std::string> row;
            for (const auto i : indexes)
                row.push_back(i < values.size() ? rtrim(values[i]) : std::string());
            rows.push_back(std::move(row));
            return true;
        });
        return rows;
    }

    void generate(std::int64_t objects, std::uint32_t seed)
    {
        auto image = landscape.image();
        sim::generateRepository(image, {objects, 0, seed});
    }

    // Calls of the table-data module so far, dictionary look-ups included.
    std::int64_t tableDataCalls() { return static_cast<std::int64_t>(calls(kTableData).size()); }

    std::expected<std::uint64_t, std::string> copy(const wchar_t* table, RfcTableRowReaderComponent& component)
    {
        return RfcTableReader(conn.get(), logger).readTable(table, component);
    }

    template <class Reader>
    void copyFiltered(const wchar_t* table, std::string_view field = {}, std::span<const std::string> values = {},
                      const rfccpp::SelectList& selects = rfccpp::SelectList{})
    {
        const auto sapTable = makeUniqueDSR3Table(table, conn.get(), logger);
        Reader(sapTable.get(), logger).readTable(*target, field, values, selects);
    }

    std::shared_ptr<util::ILogger> logger = log.logger;
    std::unique_ptr<sqlite3xt::Db> target;
};

TEST_F(SapCopyTest, UnknownTableGivesTheErrorTextAndLeavesTheLocalTableEmpty)
{
    TableReader_TDEVC component(*target, logger);
    const auto result = copy(L"ZZ_NO_SUCH_TABLE", component);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Table ZZ_NO_SUCH_TABLE does not exist or is not accessible (RFC type lookup failed)");
    EXPECT_EQ(localCount("SELECT count(*) FROM TDEVC"), 0);
    EXPECT_EQ(tableDataCalls(), 0);
}

TEST_F(SapCopyTest, ATableTheUserMayNotDisplayGivesTheErrorTextInsteadOfAnEmptyCopy)
{
    generate(200, 1);
    TableReader_TDEVC allowed(*target, logger);
    ASSERT_TRUE(copy(L"TDEVC", allowed));
    auto rights = sim::TestLandscape::callingRights();
    rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZOTHER"}}}});
    landscape.restrict(sim::TestLandscape::kUser, rights);
    TableReader_TDEVC component(*target, logger);
    const auto result = copy(L"TDEVC", component);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Error 14 - Authorization failure while reading table TDEVC");
    EXPECT_EQ(localCount("SELECT count(*) FROM TDEVC"), 0);
}

TEST_F(SapCopyTest, SelectionsAreSentInTheirSignatureOrder)
{
    generate(200, 1);
    const Rows all = imageRows(L"TDEVC", {L"DEVCLASS", L"DLVUNIT", L"COMPONENT"});
    ASSERT_GT(all.size(), 2u);
    const std::string excluded = all[1][0];
    rfccpp::SelectList selects;
    selects.add(std::make_unique<rfccpp::Select>(L"DEVCLASS", L"EQ", util::toBstr(excluded), L"", L"E", L""));

    TableReader_TDEVC component(*target, logger);
    const auto result = RfcTableReader(conn.get(), logger).readTable(L"TDEVC", component, selects);
    ASSERT_TRUE(result) << result.error();
    Rows expected = all;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(*result, expected.size());
    EXPECT_EQ(local("SELECT * FROM TDEVC"), expected);
}

TEST_F(SapCopyTest, ComponentFailureEndsTheCopyAndKeepsTheRowsBeforeIt)
{
    generate(300, 3);
    landscape.image().rowWriter(L"TMDIR").add({"ZZ_LAST_CLASS", "-1", "BROKEN"});
    const Rows all = imageRows(L"TMDIR", {L"CLASSNAME", L"METHODINDX", L"METHODNAME"});
    ASSERT_EQ(all.back()[0], "ZZ_LAST_CLASS");

    TableReader_TMDIR component(*target, logger);
    try {
        (void)copy(L"TMDIR", component);
        FAIL() << "no exception";
    } catch (const work::WfException& e) {
        EXPECT_STREQ(e.what(), "convertMethodindxToBase36. Index out of range: -1");
    }
    EXPECT_EQ(local("SELECT CLASSNAME, METHODINDX, METHODNAME FROM TMDIR"), Rows(all.begin(), all.end() - 1));
}

TEST_F(SapCopyTest, ScriptedFaultInTheMiddleOfAReadKeepsTheRowsWritten)
{
    // Rows of about 60 KB: a read fetches them 1000 at a time.
    constexpr int total = 1100;
    const auto packageName = [](int i) { return fmt::format("ZPACK{:05}", i); };
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < total; ++i)
        rows.push_back({packageName(i), "HOME", "CA"});
    define({L"TDEVC",
            false,
            {{L"DEVCLASS", true, L'C', L"CHAR", 30},
             {L"DLVUNIT", false, L'C', L"CHAR", 30},
             {L"COMPONENT", false, L'C', L"CHAR", 20},
             {L"FILLER", false, L'C', L"CHAR", 30000}}},
           rows);
    {
        TableReader_TDEVC component(*target, logger);
        ASSERT_EQ(copy(L"TDEVC", component).value_or(0), std::uint64_t{total});
    }
    const std::int64_t callsPerRead = tableDataCalls();
    ASSERT_GE(callsPerRead, 2) << "the table must take more than one call";

    // The last call of the next read fails.
    landscape.image().addFault({kTableData, 2 * callsPerRead, 1, "error", 1, "SYSTEM_FAILURE", "scripted failure", 0});
    TableReader_TDEVC component(*target, logger);
    EXPECT_THROW((void)copy(L"TDEVC", component), util::AgentException);
    const Rows kept = local("SELECT DEVCLASS, DLVUNIT, COMPONENT FROM TDEVC");
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), std::size_t{total});
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], (std::vector<std::string>{packageName(static_cast<int>(i)), "HOME", "CA"}));
}

TEST_F(SapCopyTest, FilteredCopyHoldsTheRowsOfTheListedValuesOnce)
{
    generate(500, 5);
    const Rows all = imageRows(L"TADIR", {L"OBJECT", L"OBJ_NAME", L"DEVCLASS"});
    const std::vector<std::string> packages = {all[10][2], all[250][2], all[10][2], all[490][2]};
    rfccpp::SelectList selects;
    selects.add(std::make_unique<rfccpp::Select>(L"OBJECT", L"EQ", L"DEVC", L"", L"E", L""));
    copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR", "DEVCLASS", packages, selects);

    Rows expected;
    for (const auto& row : all)
        if (row[0] != "DEVC" && std::find(packages.begin(), packages.end(), row[2]) != packages.end())
            expected.push_back(row);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(local("SELECT * FROM TADIR ORDER BY DEVCLASS, OBJECT, OBJ_NAME"), sortedByPackage(expected));

    // Without values the whole table, into a table made anew.
    copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR");
    EXPECT_EQ(local("SELECT * FROM TADIR"), all);
}

TEST_F(SapCopyTest, AFilteredCopyOfATableTheUserMayNotDisplayFailsInsteadOfReadingEmpty)
{
    generate(200, 3);
    auto rights = sim::TestLandscape::callingRights();
    rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZOTHER"}}}});
    landscape.restrict(sim::TestLandscape::kUser, rights);
    const auto failure = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const util::TableException& e) {
            return e.what();
        }
        return "no failure";
    };
    EXPECT_EQ(failure([&] { copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR"); }),
              "Error 14 - Authorization failure while reading table TADIR");
    EXPECT_EQ(failure([&] { copyFiltered<TableReaderWithFilter_WBCROSSI>(L"WBCROSSI"); }),
              "Error 14 - Authorization failure while reading table WBCROSSI");
    const std::vector<std::string> types{"TY"};
    EXPECT_EQ(failure([&] { copyFiltered<TableReaderWithFilter_WBCROSSGT>(L"WBCROSSGT", "OTYPE", types); }),
              "Error 14 - Authorization failure while reading table WBCROSSGT");
}

namespace {

// The texts of the '...' literals in WHERE lines ('' stands for one apostrophe).
std::vector<std::string> quotedLiterals(const std::string& lines)
{
    std::vector<std::string> literals;
    for (std::size_t at = lines.find('\''); at != std::string::npos; at = lines.find('\'', at + 1)) {
        std::string text;
        for (++at; at < lines.size(); ++at) {
            if (lines[at] != '\'')
                text += lines[at];
            else if (at + 1 < lines.size() && lines[at + 1] == '\'')
                text += lines[++at];
            else
                break;
        }
        literals.push_back(rtrim(text));
    }
    return literals;
}

} // namespace

TEST_F(SapCopyTest, FaultInTheMiddleOfAFilteredCopyKeepsTheChunksRead)
{
    generate(1000, 9);
    std::vector<std::string> names;
    for (const auto& row : imageRows(L"TADIR", {L"OBJ_NAME"}))
        names.push_back(row[0]);
    copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR", "OBJ_NAME", names);
    ASSERT_EQ(localCount("SELECT count(*) FROM TADIR"), static_cast<std::int64_t>(names.size()));
    const std::int64_t callsPerRead = tableDataCalls();
    ASSERT_GE(callsPerRead, 4) << "the names must take several chunks";

    landscape.image().addFault(
        {kTableData, callsPerRead + callsPerRead / 2 + 1, 1, "error", 1, "SYSTEM_FAILURE", "scripted failure", 0});
    EXPECT_THROW(copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR", "OBJ_NAME", names), util::AgentException);
    const auto kept = localCount("SELECT count(*) FROM TADIR");
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<std::int64_t>(names.size()));

    // Exactly the chunks answered before the fault are kept, each one whole: the
    // names those calls asked for, with every row of the image carrying them.
    std::set<std::string> asked;
    const auto logged = calls(kTableData);
    for (auto call = logged.begin() + callsPerRead; call != logged.end(); ++call)
        if (call->result == "OK")
            for (const std::string& literal : quotedLiterals(call->whereLines))
                asked.insert(literal);
    ASSERT_FALSE(asked.empty());
    std::multiset<std::string> expected;
    for (const std::string& name : names)
        if (asked.contains(name))
            expected.insert(name);
    std::multiset<std::string> keptNames;
    for (const auto& row : local("SELECT OBJ_NAME FROM TADIR"))
        keptNames.insert(row.at(0));
    EXPECT_EQ(keptNames, expected);
}

// A generated repository in the image; all eight tables copied into one
// encrypted database and compared with the image, the derived columns also
// against what the repository itself says about the objects.
TEST_F(SapCopyTest, GeneratedRepositoryIsCopiedRowForRow)
{
    generate(1500, 7);
    const auto copyWhole = [&](const wchar_t* table, RfcTableRowReaderComponent&& component) {
        const auto result = copy(table, component);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(0);
    };
    EXPECT_EQ(copyWhole(L"TFDIR", TableReader_TFDIR(*target, logger)), imageRows(L"TFDIR", {L"FUNCNAME"}).size());
    copyWhole(L"TMDIR", TableReader_TMDIR(*target, logger));
    copyWhole(L"TDEVC", TableReader_TDEVC(*target, logger));
    copyWhole(L"ENHINCINX", TableReader_ENHINCINX(*target, logger));
    copyWhole(L"TTZCU", TableReader_TTZCU(*target, logger));
    copyFiltered<TableReaderWithFilter_TADIR>(L"TADIR");
    copyFiltered<TableReaderWithFilter_WBCROSSI>(L"WBCROSSI");
    copyFiltered<TableReaderWithFilter_WBCROSSGT>(L"WBCROSSGT");

    // The copied columns, row for row.
    EXPECT_EQ(local("SELECT FUNCNAME, PNAME, INCLUDE FROM TFDIR"),
              imageRows(L"TFDIR", {L"FUNCNAME", L"PNAME", L"INCLUDE"}));
    EXPECT_EQ(local("SELECT CLASSNAME, METHODINDX, METHODNAME FROM TMDIR"),
              imageRows(L"TMDIR", {L"CLASSNAME", L"METHODINDX", L"METHODNAME"}));
    EXPECT_EQ(local("SELECT * FROM TDEVC"), imageRows(L"TDEVC", {L"DEVCLASS", L"DLVUNIT", L"COMPONENT"}));
    EXPECT_EQ(local("SELECT * FROM ENHINCINX"),
              imageRows(L"ENHINCINX", {L"ENHNAME", L"VERSION", L"FULL_NAME", L"PROGRAMNAME"}));
    Rows zones;
    for (const auto& row : imageRows(L"TTZCU", {L"CLIENT", L"TZONESYS"}))
        if (row[0] == sim::TestLandscape::kClient)
            zones.push_back({row[1]});
    EXPECT_EQ(local("SELECT * FROM TTZCU"), zones);
    EXPECT_EQ(local("SELECT * FROM TADIR"), imageRows(L"TADIR", {L"OBJECT", L"OBJ_NAME", L"DEVCLASS"}));
    EXPECT_EQ(local("SELECT * FROM WBCROSSI"), imageRows(L"WBCROSSI", {L"NAME", L"INCLUDE", L"MASTER"}));
    Rows typeUses;
    for (const auto& row : imageRows(L"WBCROSSGT", {L"NAME", L"INCLUDE"}))
        if (const auto caller = classifyInclude(util::toBstr(row[1])))
            typeUses.push_back({row[0], row[1], util::toUtf8(caller->type), util::toUtf8(caller->caller)});
    EXPECT_EQ(local("SELECT * FROM WBCROSSGT"), typeUses);
    for (const char* table : {"TFDIR", "TMDIR", "TDEVC", "ENHINCINX", "TTZCU", "TADIR", "WBCROSSI", "WBCROSSGT"})
        EXPECT_GT(localCount(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;

    // Function groups are TADIR objects; each module's include is one the
    // group's main program includes.
    EXPECT_EQ(localCount("SELECT count(*) FROM TFDIR t WHERE NOT EXISTS (SELECT 1 FROM TADIR a "
                         "WHERE a.OBJECT = 'FUGR' AND a.OBJ_NAME = t.FUGR)"),
              0);
    EXPECT_EQ(localCount("SELECT count(*) FROM TFDIR t WHERE NOT EXISTS (SELECT 1 FROM WBCROSSI w "
                         "WHERE w.NAME = t.INCLNAME AND w.MASTER = t.PNAME)"),
              0);
    // Every method include is one its class pool includes.
    EXPECT_EQ(localCount("SELECT count(*) FROM TMDIR t WHERE METHODINDX <> '0' AND NOT EXISTS "
                         "(SELECT 1 FROM WBCROSSI w WHERE w.NAME = t.INCLNAME)"),
              0);
    // The type uses name objects of the repository; interface pools are left out.
    EXPECT_EQ(localCount("SELECT count(*) FROM WBCROSSGT WHERE INCLUDE LIKE '%IU'"), 0);
    EXPECT_GT(localCount("SELECT count(*) FROM WBCROSSGT WHERE TYPE = 'METH'"), 0);
    EXPECT_EQ(localCount("SELECT count(*) FROM WBCROSSGT g WHERE TYPE = 'CLAS' AND NOT EXISTS "
                         "(SELECT 1 FROM TADIR a WHERE a.OBJECT = 'CLAS' AND a.OBJ_NAME = g.CALLER)"),
              0);
    EXPECT_EQ(localCount("SELECT count(*) FROM WBCROSSGT g WHERE TYPE = 'FUNC' AND NOT EXISTS "
                         "(SELECT 1 FROM TFDIR f WHERE f.INCLNAME = g.INCLUDE)"),
              0);
    EXPECT_EQ(localCount("SELECT count(*) FROM WBCROSSGT g WHERE TYPE = 'ENHO' AND NOT EXISTS "
                         "(SELECT 1 FROM TADIR a WHERE a.OBJECT = 'ENHO' AND a.OBJ_NAME = g.CALLER)"),
              0);
    for (const char* type : {"CLAS", "FUNC", "INCL", "PROG"})
        EXPECT_GT(localCount(fmt::format("SELECT count(*) FROM WBCROSSGT WHERE TYPE = '{}'", type)), 0) << type;

    // The file is encrypted: without the key it is no database.
    target.reset();
    std::ifstream file(dir / "copy.db", std::ios::binary);
    std::string header(16, '\0');
    file.read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    sqlite3xt::Db plain(dir / "copy.db", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate);
    EXPECT_FALSE(plain.exec("SELECT count(*) FROM TADIR;"));
}

} // namespace
