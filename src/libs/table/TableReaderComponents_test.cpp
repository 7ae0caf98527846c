// The local side of the table-copy components: their tables, inserts and
// derived columns, on real SQLite files.
#include "TableReader_ENHINCINX.h"
#include "TableReader_TDEVC.h"
#include "TableReader_TFDIR.h"
#include "TableReader_TMDIR.h"
#include "TableReader_TTZCU.h"
#include "table/testing/TableTestSupport.h"
#include "abapinc/WfException.h"
#include "sqlite3xt/testing/TestSupport.h"
#include "util/TextConversion.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::table;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

namespace {

class ComponentTest : public ::testing::Test {
protected:
    Rows query(const std::string& sql) { return db.exec(sql).value().rows; }
    // "name type" per column, in table order.
    std::vector<std::string> columnsOf(const std::string& table)
    {
        std::vector<std::string> result;
        for (const auto& row : query("SELECT name || ' ' || type FROM pragma_table_info('" + table + "')"))
            result.push_back(row[0]);
        return result;
    }

    sqlite3xt::test::TempDir dir;
    std::shared_ptr<util::ILogger> logger = test::silentLogger();
    sqlite3xt::Db db{dir / "copy.db", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate};
};

struct ComponentLayout {
    std::string table;
    std::function<std::unique_ptr<LocalTableRowComponent>(sqlite3xt::Db&, std::shared_ptr<util::ILogger>)> make;
    std::vector<std::string> columns;
};

std::vector<ComponentLayout> layouts()
{
    return {
        {"TFDIR", [](auto& db, auto logger) { return std::make_unique<TableReader_TFDIR>(db, logger); },
         {"FUNCNAME nvarchar(30)", "PNAME nvarchar(40)", "INCLUDE nvarchar(2)", "FUGR nvarchar(30)",
          "INCLNAME nvarchar(30)"}},
        {"TMDIR", [](auto& db, auto logger) { return std::make_unique<TableReader_TMDIR>(db, logger); },
         {"CLASSNAME nvarchar(30)", "METHODINDX nvarchar(5)", "METHODNAME nvarchar(61)", "INCLNAME nvarchar(35)"}},
        {"TDEVC", [](auto& db, auto logger) { return std::make_unique<TableReader_TDEVC>(db, logger); },
         {"DEVCLASS nvarchar(30)", "DLVUNIT nvarchar(30)", "COMPONENT nvarchar(30)"}},
        {"ENHINCINX", [](auto& db, auto logger) { return std::make_unique<TableReader_ENHINCINX>(db, logger); },
         {"ENHNAME TEXT", "VERSION TEXT", "FULL_NAME TEXT", "PROGRAMNAME TEXT"}},
        {"TTZCU", [](auto& db, auto logger) { return std::make_unique<TableReader_TTZCU>(db, logger); },
         {"TZONESYS TEXT"}},
    };
}

struct TfdirCase {
    _bstr_t program;
    _bstr_t include;
    TfdirDerivedColumns expected;
};

TEST(DeriveTfdirColumnsTest, FunctionGroupAndIncludeFromTheProgram)
{
    const TfdirCase cases[] = {
        {L"SAPLZTEST", L"01", {"ZTEST", "LZTESTU01"}},
        {L"/ABC/SAPLZTEST", L"01", {"/ABC/ZTEST", "/ABC/LZTESTU01"}},
        {L"SAPLX", L"99", {"X", "LXU99"}},
        {L"ZPROG", L"01", {"ZPROG", "LU01"}},
        {L"/NS/ZPROG", L"01", {"/NS/ZPROG", "/NS/LU01"}},
        {L"/NS/SAPL", L"02", {"/NS/SAPL", "/NS/LU02"}},
        {L"SAPL", L"01", {"SAPL", "LU01"}},
        {L"/NS", L"01", {"/NS", "LU01"}},
        {L"S", L"01", {"S", "LU01"}},
        {L"", L"", {"", "LU"}},
        {_bstr_t(), _bstr_t(), {"", "LU"}},
        {L"SAPLZÄÖ", L"01", {"ZÄÖ", "LZÄÖU01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zl::abap::util::toUtf8(c.program));
        EXPECT_EQ(deriveTfdirColumns(c.program, c.include), c.expected);
    }
}

TEST_F(ComponentTest, EachComponentRecreatesItsTableWithItsColumns)
{
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.table);
        db.exec("DROP TABLE IF EXISTS " + layout.table + "; CREATE TABLE " + layout.table +
                " (OLD TEXT); INSERT INTO " + layout.table + " VALUES ('stale');")
            .value();
        const auto component = layout.make(db, logger);
        EXPECT_EQ(columnsOf(layout.table), layout.columns);
        EXPECT_TRUE(query("SELECT * FROM " + layout.table).empty());
    }
}

TEST_F(ComponentTest, PlainComponentsCopyTheirColumnsAsText)
{
    {
        TableReader_TDEVC tdevc(db, logger);
        const _bstr_t row[] = {L"ZPACKAGE", L"HOME", L"CA-ÄÖ"};
        tdevc.insertRow(row);
        const _bstr_t nulls[] = {L"Z2", _bstr_t(), L""};
        tdevc.insertRow(nulls);
    }
    {
        TableReader_ENHINCINX enh(db, logger);
        const _bstr_t row[] = {L"ZENH", L"A", L"ZENH==========================E", L"SAPLZGRP"};
        enh.insertRow(row);
    }
    {
        TableReader_TTZCU ttzcu(db, logger);
        const _bstr_t row[] = {L"CET"};
        ttzcu.insertRow(row);
    }
    EXPECT_EQ(query("SELECT DEVCLASS, DLVUNIT, COMPONENT, typeof(DLVUNIT) FROM TDEVC"),
              (Rows{{"ZPACKAGE", "HOME", "CA-ÄÖ", "text"}, {"Z2", "", "", "text"}}));
    EXPECT_EQ(query("SELECT * FROM ENHINCINX"), (Rows{{"ZENH", "A", "ZENH==========================E", "SAPLZGRP"}}));
    EXPECT_EQ(query("SELECT * FROM TTZCU"), (Rows{{"CET"}}));
}

TEST_F(ComponentTest, TfdirRowsGetTheirFunctionGroupAndInclude)
{
    TableReader_TFDIR tfdir(db, logger);
    const _bstr_t rows[][3] = {
        {L"Z_TEST", L"SAPLZTEST", L"01"},
        {L"/ABC/Z_TEST", L"/ABC/SAPLZTEST", L"01"},
        {L"Z_OTHER", L"ZREPORT", L"02"},
    };
    for (const auto& row : rows)
        tfdir.insertRow(row);
    EXPECT_EQ(query("SELECT * FROM TFDIR"), (Rows{
                                                 {"Z_TEST", "SAPLZTEST", "01", "ZTEST", "LZTESTU01"},
                                                 {"/ABC/Z_TEST", "/ABC/SAPLZTEST", "01", "/ABC/ZTEST", "/ABC/LZTESTU01"},
                                                 {"Z_OTHER", "ZREPORT", "02", "ZREPORT", "LU02"},
                                             }));
}

TEST_F(ComponentTest, TmdirIndexOutOfRangeEndsTheCopyAndKeepsEarlierRows)
{
    TableReader_TMDIR tmdir(db, logger);
    const _bstr_t first[] = {L"ZCL_X", L"1", L"CONSTRUCTOR"};
    const _bstr_t last[] = {L"ZCL_X", L"46655", L"LAST"};
    const _bstr_t blank[] = {L"ZCL_X", _bstr_t(), L"NO_INDEX"};
    tmdir.insertRow(first);
    tmdir.insertRow(last);
    tmdir.insertRow(blank);
    const _bstr_t beyond[] = {L"ZCL_X", L"46656", L"BEYOND"};
    try {
        tmdir.insertRow(beyond);
        FAIL() << "no exception";
    } catch (const work::WfException& e) {
        EXPECT_STREQ(e.what(), "convertMethodindxToBase36. Index out of range: 46656");
    }
    const std::string pad(25, '=');
    EXPECT_EQ(query("SELECT METHODNAME, INCLNAME FROM TMDIR"),
              (Rows{{"CONSTRUCTOR", "ZCL_X" + pad + "CM001"},
                    {"LAST", "ZCL_X" + pad + "CMZZZ"},
                    {"NO_INDEX", "ZCL_X" + pad + "CM000"}}));
}

TEST_F(ComponentTest, SecondComponentOnTheSameTableStartsEmpty)
{
    const _bstr_t row[] = {L"UTC"};
    TableReader_TTZCU(db, logger).insertRow(row);
    TableReader_TTZCU again(db, logger);
    EXPECT_TRUE(query("SELECT * FROM TTZCU").empty());
}

TEST_F(ComponentTest, TableThatCannotBeRecreatedFailsTheConstruction)
{
    db.exec("CREATE TABLE BASE (A TEXT); CREATE VIEW TDEVC AS SELECT A FROM BASE;").value();
    try {
        TableReader_TDEVC tdevc(db, logger);
        FAIL() << "no exception";
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        EXPECT_THAT(e.error().message, HasSubstr("DROP VIEW"));
    }
}

TEST_F(ComponentTest, FailedInsertThrowsAndKeepsTheRowsBeforeIt)
{
    TableReader_TDEVC tdevc(db, logger);
    db.exec("CREATE TRIGGER REFUSE BEFORE INSERT ON TDEVC WHEN NEW.DEVCLASS = 'BAD' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        .value();
    const _bstr_t good[] = {L"GOOD", L"U", L"C"};
    const _bstr_t bad[] = {L"BAD", L"U", L"C"};
    tdevc.insertRow(good);
    try {
        tdevc.insertRow(bad);
        FAIL() << "no exception";
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        EXPECT_THAT(e.error().message, HasSubstr("refused"));
    }
    EXPECT_EQ(query("SELECT DEVCLASS FROM TDEVC"), (Rows{{"GOOD"}}));
}

} // namespace
