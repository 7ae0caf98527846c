// The code-unit tables of the build modifications over a fixture of transported
// objects and repository copies.
#include "CodeUnitTables.h"
#include "build/SqlHelpers.h"

#include "buildmods/testing/CodeUnitDatabases.h"
#include "util/testing/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

using namespace zl::abap;
using zl::abap::testing::CodeUnitDatabases;
using zl::abap::testing::ImportedObject;
using zl::abap::testing::TableRows;

namespace {

// Runs the table builders against a small fixed repository and compares rows, columns and log
// lines. The table-driven test states, per kind of transported entry, the rows of the tables it
// reaches; the other tables must be empty, and the expected union is computed from the same lists
// instead of being written out. The fixture tests reuse the repository for the case without
// changed tables, the columns of the union, the order of the steps and the rollback. ENHO_XREFS is
// filled before the chain runs, because the union reads it.
const std::vector<std::string> kCodeUnitTables = {
    "OBJS_DEVCLASSES",  "TABL_PROG_XREFS",  "TABL_FUGR_XREFS", "TABL_CLAS_XREFS",
    "FUNCS_TO_FUGRS",   "INCLS_TO_FUGRS",   "INCLS_TO_CLASSES", "FUGRS_TO_FUNCS",
    "FUGRS_TO_INCLS",   "CLASSES_TO_METHS", "METHS_TO_CLASSES", "UNION_ALL_OBJS_WITH_DEVCLASS"};

// A class name padded as SAP pads it in method entries (blanks) and includes ('=').
std::string padded(std::string name, char pad)
{
    // ZCL_A gets 25 fill characters, so whatever is appended starts at position 31. A name longer
    // than 30 would be cut.
    name.resize(30, pad);
    return name;
}
// The blank-padded form is the OBJ_NAME of a METH entry; the '=' form below names the include in
// which the same method uses a table.
const std::string kMethodEntryM1 = padded("ZCL_A", ' ') + "M1";
const std::string kMethodIncludeM1 = padded("ZCL_A", '=') + "CM001";

// The copies of one run: customer packages and /NS/PKG (in production use) were
// copied to TADIR; the SAP objects RSAP, SALES and CL_SAP were not.
void fillRepository(CodeUnitDatabases& db)
{
    // Each triple is object type, name and package. SAP objects get rows in the other copies below
    // but none here, so the join to TADIR is what drops them.
    for (const auto& [object, name, devclass] : std::vector<std::array<std::string, 3>>{
             {"PROG", "ZREPORT", "ZPKG"},
             {"TRAN", "ZTRAN", "ZPKG"},
             {"WAPA", "ZBSP", "ZPKG_WEB"},
             {"FUGR", "ZFG", "ZPKG_FG"},
             {"FUGR", "ZORDERS", "ZPKG_FG"},
             {"FUGR", "ZSAPLX", "ZPKG_FG"},
             {"FUGR", "/NS/FG", "/NS/PKG"},
             {"CLAS", "ZCL_A", "ZPKG_CL"}})
        db.addTadir(object, name, devclass);

    // The number ties a module to its include: SAPLZORDERS with 01 belongs to LZORDERSU01, and so
    // a table use in that include is reported for Z_ORDER.
    db.addTfdir("Z_FM1", "SAPLZFG", "01");
    db.addTfdir("Z_FM2", "SAPLZFG", "02");
    db.addTfdir("Z_ORDER", "SAPLZORDERS", "01");
    db.addTfdir("/NS/FM1", "/NS/SAPLFG", "01");
    db.addTfdir("S_FM", "SAPLSALES", "01");

    // Number 00001 goes with the include suffix CM001, the one in kMethodIncludeM1.
    db.addTmdir("ZCL_A", "00001", "M1");
    db.addTmdir("ZCL_A", "00002", "M2");
    db.addTmdir("CL_SAP", "00001", "M1");

    // TOP and F01 must show up in FUGRS_TO_INCLS, while U01 and UXX must not.
    for (const auto* include : {"LZFGTOP", "LZFGF01", "LZFGU01", "LZFGUXX"})
        db.addWbcrossi("SAPLZFG", include);
    db.addWbcrossi("SAPLZORDERS", "LZORDERSF01");
    // Only the leading SAPL may be stripped: SAPLZSAPLX has to give ZSAPLX, whereas removing both
    // occurrences would give ZX and find no group. The group has no function module here, so the
    // program name is the only way to it.
    db.addWbcrossi("SAPLZSAPLX", "LZSAPLXF01");
    db.addWbcrossi("/NS/SAPLFG", "/NS/LFGF01");
    db.addWbcrossi("/NS/SAPLFG", "/NS/LFGU01");
    db.addWbcrossi("SAPLSALES", "LSALESF01");

    // ZTAB is used by a report, a function module, three function-group
    // includes (one of a group whose name holds "SAPL", one in a namespace), a
    // method, and by SAP objects; SAPTAB only by SAP objects.
    for (const auto& include : {std::string("ZREPORT"), std::string("LZORDERSU01"), std::string("LZORDERSF01"),
                                std::string("LZSAPLXF01"), std::string("/NS/LFGF01"), kMethodIncludeM1,
                                std::string("RSAP"), std::string("LSALESU01"), std::string("LSALESF01"),
                                padded("CL_SAP", '=') + "CM001"})
        db.addWbcrossgt("ZTAB", include);
    // SAPTAB does have uses, so a case that finds nothing for it shows the effect of the missing
    // packages, not of missing uses.
    for (const auto* include : {"RSAP", "LSALESU01", "LSALESF01"})
        db.addWbcrossgt("SAPTAB", include);
    // No case transports ZOTHER. A row naming it would mean that uses were not limited to the
    // transported tables.
    db.addWbcrossgt("ZOTHER", "ZREPORT");
}

// Derives the list from the same entries that fill IMPORTED_OBJECTS, so the two agree. A case
// without a TABL entry gets an empty list and thereby takes the branch that makes empty
// cross-reference tables.
std::vector<std::string> changedTablesOf(const std::vector<ImportedObject>& objects)
{
    std::vector<std::string> tables;
    for (const auto& o : objects)
        if (o.object == "TABL")
            tables.push_back(o.objName);
    return tables;
}

// enhoXrefs is input and expectation at once: it is written to ENHO_XREFS and its rows must come
// back in the union.
struct Case {
    std::string name;
    std::vector<ImportedObject> objects;
    TableRows enhoXrefs;
    std::map<std::string, TableRows> expected; // tables not named stay empty
};

TEST(CodeUnitTables, RowsOfEachKindOfChange)
{
    // Expected rows have eight values even for the six-column tables, ending in two empty strings,
    // so they can enter the expected union unchanged. Repeated rows are intended: ZFG has two
    // modules, so each of its two other includes is listed twice.
    const std::vector<Case> cases{
        {"a changed function module gives its group",
         {{"T1", "FUNC", "Z_FM1", "FUNC", "Z_FM1"}},
         {},
         {{"FUNCS_TO_FUGRS", {{"T1", "FUGR", "ZFG", "FUNC", "Z_FM1", "ZPKG_FG", "", ""}}}}},
        {"a whole function group gives every module and, per module, each include but the modules'",
         {{"T2", "FUGR", "ZFG", "FUGR", "ZFG"}},
         {},
         {{"FUGRS_TO_FUNCS",
           {{"T2", "FUGR", "ZFG", "FUNC", "Z_FM1", "ZPKG_FG", "", ""},
            {"T2", "FUGR", "ZFG", "FUNC", "Z_FM2", "ZPKG_FG", "", ""}}},
          {"FUGRS_TO_INCLS",
           {{"T2", "FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG_FG", "", ""},
            {"T2", "FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG_FG", "", ""},
            {"T2", "FUGR", "ZFG", "INCL", "LZFGTOP", "ZPKG_FG", "", ""},
            {"T2", "FUGR", "ZFG", "INCL", "LZFGTOP", "ZPKG_FG", "", ""}}}}},
        {"report sources of function-group includes, plain and in a namespace",
         {{"T3", "PROG", "LZFGF01", "REPS", "LZFGF01"}, {"T3", "PROG", "/NS/LFGF01", "REPS", "/NS/LFGF01"}},
         {},
         {{"INCLS_TO_FUGRS",
           {{"T3", "FUGR", "/NS/FG", "INCL", "/NS/LFGF01", "/NS/PKG", "", ""},
            {"T3", "FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG_FG", "", ""}}}}},
        {"a class include gives its class",
         {{"T4", "CLAS", "ZCL_A", "CINC", padded("ZCL_A", '=') + "CCIMP"}},
         {},
         {{"INCLS_TO_CLASSES", {{"T4", "CLAS", "ZCL_A", "INCL", padded("ZCL_A", '=') + "CCIMP", "ZPKG_CL", "", ""}}}}},
        {"a transported method gives its class and method, both trimmed",
         {{"T5", "METH", kMethodEntryM1, "METH", kMethodEntryM1}},
         {},
         {{"METHS_TO_CLASSES", {{"T5", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "", ""}}}}},
        {"a whole class gives every method; the same method transported alone appears once in the union",
         {{"T6", "CLAS", "ZCL_A", "CLAS", "ZCL_A"}, {"T6", "METH", kMethodEntryM1, "METH", kMethodEntryM1}},
         {},
         {{"CLASSES_TO_METHS",
           {{"T6", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "", ""},
            {"T6", "CLAS", "ZCL_A", "METH", "M2", "ZPKG_CL", "", ""}}},
          {"METHS_TO_CLASSES", {{"T6", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "", ""}}}}},
        {"programs, transactions, BSP applications and a report's source are whole objects",
         {{"T7", "PROG", "ZREPORT", "PROG", "ZREPORT"},
          {"T7", "PROG", "ZREPORT", "REPS", "ZREPORT"},
          {"T7", "TRAN", "ZTRAN", "TRAN", "ZTRAN"},
          {"T7", "WAPA", "ZBSP", "WAPA", "ZBSP"}},
         {},
         {{"OBJS_DEVCLASSES",
           {{"T7", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "", ""},
            {"T7", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "", ""},
            {"T7", "TRAN", "ZTRAN", "TRAN", "ZTRAN", "ZPKG", "", ""},
            {"T7", "WAPA", "ZBSP", "WAPA", "ZBSP", "ZPKG_WEB", "", ""}}}}},
        {"a changed table reaches the program, function module, includes and method using it",
         {{"T8", "TABL", "ZTAB", "TABL", "ZTAB"}},
         {},
         {{"TABL_PROG_XREFS", {{"T8", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "ZTAB", "TABL"}}},
          {"TABL_FUGR_XREFS",
           {{"T8", "FUGR", "/NS/FG", "INCL", "/NS/LFGF01", "/NS/PKG", "ZTAB", "TABL"},
            {"T8", "FUGR", "ZORDERS", "FUNC", "Z_ORDER", "ZPKG_FG", "ZTAB", "TABL"},
            {"T8", "FUGR", "ZORDERS", "INCL", "LZORDERSF01", "ZPKG_FG", "ZTAB", "TABL"},
            {"T8", "FUGR", "ZSAPLX", "INCL", "LZSAPLXF01", "ZPKG_FG", "ZTAB", "TABL"}}},
          {"TABL_CLAS_XREFS", {{"T8", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "ZTAB", "TABL"}}}}},
        {"enhancement rows join the union unchanged, beside equal code units without a non-code object",
         {{"T9", "CLAS", "ZCL_A", "CLAS", "ZCL_A"}},
         {{"T9", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "ZENH", "ENHO"}},
         {{"CLASSES_TO_METHS",
           {{"T9", "CLAS", "ZCL_A", "METH", "M1", "ZPKG_CL", "", ""},
            {"T9", "CLAS", "ZCL_A", "METH", "M2", "ZPKG_CL", "", ""}}}}},
        {"objects whose package was not copied, and names that differ only in case, give nothing",
         {{"T10", "FUNC", "S_FM", "FUNC", "S_FM"},
          {"T10", "FUGR", "SALES", "FUGR", "SALES"},
          {"T10", "PROG", "LSALESF01", "REPS", "LSALESF01"},
          {"T10", "PROG", "RSAP", "PROG", "RSAP"},
          {"T10", "CLAS", "CL_SAP", "CLAS", "CL_SAP"},
          {"T10", "CLAS", "CL_SAP", "CINC", padded("CL_SAP", '=') + "CCIMP"},
          {"T10", "METH", padded("CL_SAP", ' ') + "M1", "METH", padded("CL_SAP", ' ') + "M1"},
          {"T10", "TABL", "SAPTAB", "TABL", "SAPTAB"},
          {"T10", "FUNC", "z_fm1", "FUNC", "z_fm1"},
          {"T10", "PROG", "zreport", "PROG", "zreport"}},
         {},
         {}},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        zl::abap::testing::CapturedLog log;
        // A new database per case keeps rows of one case out of the next.
        CodeUnitDatabases db(log.iLogger());
        fillRepository(db);
        db.importObjects(c.objects);
        db.makeEnhoXrefs(c.enhoXrefs);

        createCodeUnitTables(db.work(), changedTablesOf(c.objects), [] {}, log.iLogger());

        // The set does what UNION does, dropping repeats: the two equal ZREPORT rows of T7 count
        // once. It starts with the enhancement rows because ENHO_XREFS is not among
        // kCodeUnitTables.
        std::set<std::vector<std::string>> union_(c.enhoXrefs.begin(), c.enhoXrefs.end());
        for (const auto& table : kCodeUnitTables) {
            // The union is checked after the loop, when the rows of all its sources have been
            // collected.
            if (table == kUnionAllObjsWithDevclass)
                continue;
            auto expected = c.expected.contains(table) ? c.expected.at(table) : TableRows{};
            // The comparison is by position, so the expected rows are sorted. Repeats are kept,
            // which means the number of equal rows is checked too.
            std::ranges::sort(expected);
            EXPECT_EQ(db.rows(table), expected) << table;
            union_.insert(expected.begin(), expected.end());
        }
        EXPECT_EQ(db.rows(kUnionAllObjsWithDevclass), TableRows(union_.begin(), union_.end()));
    }
}

class CodeUnitTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillRepository(db);
        // The union selects from ENHO_XREFS, so the table must exist even when a test has no
        // enhancement rows.
        db.makeEnhoXrefs({});
    }

    std::vector<std::string> columnsOf(std::string_view table)
    {
        const auto info =
            db.work().exec("SELECT name, type FROM pragma_table_info('" + std::string(table) + "');").value();
        std::vector<std::string> columns;
        for (const auto& row : info.rows)
            columns.push_back(row.at(0) + " " + row.at(1));
        return columns;
    }

    // Must stay declared before db: members are initialized in declaration order, and db takes its
    // logger from this one.
    zl::abap::testing::CapturedLog log;
    CodeUnitDatabases db{log.iLogger()};
};

// No changed table: WBCROSSGT is not copied, yet the three tables exist.
TEST_F(CodeUnitTablesTest, NoChangedTableGivesEmptyCrossReferenceTables)
{
    // With the table gone, a select on it would fail, so passing shows that the branch for an
    // empty list does not read it.
    db.tables().exec("DROP TABLE WBCROSSGT;").value();
    createTablXrefTables(db.work(), {}, log.iLogger());

    const std::vector<std::string> eightTextColumns = {
        "TRANSPORT_NUM TEXT", "TYPE TEXT",    "NAME TEXT",         "METHODTYPE TEXT",
        "METHOD TEXT",        "PACKAGE TEXT", "NONCODE_NAME TEXT", "NONCODE_TYPE TEXT"};
    for (const auto* table : {"TABL_PROG_XREFS", "TABL_FUGR_XREFS", "TABL_CLAS_XREFS"}) {
        EXPECT_EQ(columnsOf(table), eightTextColumns) << table;
        EXPECT_THAT(db.rows(table), ::testing::IsEmpty()) << table;
    }
    // Compared as a complete list: the step logs one line before and one after for all three
    // tables together.
    EXPECT_EQ(log.lines("info"),
              (std::vector<std::string>{"Creating tables TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS",
                                        "Tables TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS created "
                                        "successfully"}));
    // The script follows "Stmt:" after a line break, so the captured line ends there.
    EXPECT_THAT(log.lines("debug"),
                ::testing::Contains("Recreating tables: TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS. Stmt:"));
}

TEST_F(CodeUnitTablesTest, UnionHasEightColumnsInOrder)
{
    // Nothing is transported here; the columns have to be right even when the union is empty.
    createCodeUnitTables(db.work(), {}, [] {}, log.iLogger());
    std::vector<std::string> names;
    // Cuts at the first blank to leave the name. Types are not compared, since SQLite can leave a
    // column created from an expression without a declared type.
    for (const auto& column : columnsOf(kUnionAllObjsWithDevclass))
        names.push_back(column.substr(0, column.find(' ')));
    EXPECT_EQ(names, std::vector<std::string>(std::begin(zl::abap::testing::kEightColumns),
                                             std::end(zl::abap::testing::kEightColumns)));
}

// The order and the lines of every step, the enhancement step in its place.
TEST_F(CodeUnitTablesTest, TablesAreMadeInOrderWithTheirLogLines)
{
    // A TABL entry together with a non-empty list takes the branch that runs the three selects.
    db.importObjects({{"T1", "TABL", "ZTAB", "TABL", "ZTAB"}});
    // The callback writes a marker line, which makes its place among the steps visible in the log.
    createCodeUnitTables(
        db.work(), std::vector<std::string>{"ZTAB"}, [this] { log.iLogger()->info("enhancement step"); },
        log.iLogger());
    // An extra, missing or moved line fails the comparison. WBCROSSI_FUGRS_INCLS and the union
    // announce themselves without a success line, and the three tables made by
    // populateDerivedTable have the "Populating" wording.
    EXPECT_EQ(log.lines("info"), (std::vector<std::string>{
                                     "Creating table OBJS_DEVCLASSES",
                                     "Table OBJS_DEVCLASSES created successfully",
                                     "Creating tables TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS",
                                     "Tables TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS created successfully",
                                     "enhancement step",
                                     "Populating FUNCS_TO_FUGRS table",
                                     "Table FUNCS_TO_FUGRS populated successfully",
                                     "Populating INCLS_TO_FUGRS table",
                                     "Table INCLS_TO_FUGRS populated successfully",
                                     "Populating INCLS_TO_CLASSES table",
                                     "Table INCLS_TO_CLASSES populated successfully",
                                     "Creating table FUGRS_TO_FUNCS",
                                     "Table FUGRS_TO_FUNCS created successfully",
                                     "Creating table WBCROSSI_FUGRS_INCLS",
                                     "Creating table FUGRS_TO_INCLS",
                                     "Table FUGRS_TO_INCLS created successfully",
                                     "Creating table CLASSES_TO_METHS",
                                     "Table CLASSES_TO_METHS created successfully",
                                     "Creating table METHS_TO_CLASSES",
                                     "Table METHS_TO_CLASSES created successfully",
                                     "Creating table UNION_ALL_OBJS_WITH_DEVCLASS",
                                 }));
    const auto debug = log.lines("debug");
    // The tables made by populateDerivedTable are absent here because that function writes no
    // debug line of its own.
    for (const auto* table : {"OBJS_DEVCLASSES", "FUGRS_TO_FUNCS", "WBCROSSI_FUGRS_INCLS", "FUGRS_TO_INCLS",
                              "CLASSES_TO_METHS", "METHS_TO_CLASSES", "UNION_ALL_OBJS_WITH_DEVCLASS"})
        EXPECT_THAT(debug, ::testing::Contains(fmt::format("Creating table: {}. Stmt:", table)));
    // The script follows its debug line.
    EXPECT_THAT(log.lines(), ::testing::Contains("DROP TABLE IF EXISTS TABL_FUGR_XREFS;"));
}

// A missing copy fails the script; its transaction leaves the tables as they were.
TEST_F(CodeUnitTablesTest, AFailingScriptThrowsAndRollsBack)
{
    db.importObjects({{"T1", "TABL", "ZTAB", "TABL", "ZTAB"}, {"T1", "FUNC", "Z_FM1", "FUNC", "Z_FM1"}});
    const std::vector<std::string> changed{"ZTAB"};
    // The first, successful runs create the tables that the failing runs must leave in place.
    createTablXrefTables(db.work(), changed, log.iLogger());
    createFuncsToFugrsTable(db.work(), log.iLogger());
    const auto programUses = db.rows("TABL_PROG_XREFS");
    const auto groupUses = db.rows("TABL_FUGR_XREFS");
    const auto functions = db.rows("FUNCS_TO_FUGRS");
    // Stops the test if the tables are empty, as comparing empty rows before and after would prove
    // little.
    ASSERT_EQ(programUses.size(), 1u);
    ASSERT_EQ(functions.size(), 1u);

    // TMDIR is read by the last of the three statements, TFDIR by the second.
    db.tables().exec("DROP TABLE TMDIR;").value();
    EXPECT_THROW(createTablXrefTables(db.work(), changed, log.iLogger()),
                 std::bad_expected_access<sqlite3xt::SqliteExecError>);
    // Dropped only after the first failing call, so that TMDIR alone caused that one.
    db.tables().exec("DROP TABLE TFDIR;").value();
    EXPECT_THROW(createFuncsToFugrsTable(db.work(), log.iLogger()),
                 std::bad_expected_access<sqlite3xt::SqliteExecError>);

    EXPECT_EQ(db.rows("TABL_PROG_XREFS"), programUses);
    EXPECT_EQ(db.rows("TABL_FUGR_XREFS"), groupUses);
    // The script drops the old table before creating the new one, so without the rollback
    // FUNCS_TO_FUGRS would be gone and there would be no rows to read.
    EXPECT_EQ(db.rows("FUNCS_TO_FUGRS"), functions);
    // Each success line must occur once, from the first runs; the failing runs throw before they
    // reach theirs.
    const auto info = log.lines("info");
    EXPECT_EQ(std::ranges::count(info, "Tables TABL_PROG_XREFS, TABL_FUGR_XREFS, TABL_CLAS_XREFS created successfully"),
              1);
    EXPECT_EQ(std::ranges::count(info, "Table FUNCS_TO_FUGRS populated successfully"), 1);
}

} // namespace
