/*
 * Generates repositories of between 10 and 12,000 TADIR rows into a simulated system image and
 * checks what landed there. For the larger checks the image's tables are copied into an in-memory
 * SQLite database, where views work out the program and include names a row may refer to, and a
 * check is then a count of matching rows. Smaller checks read row counts, table definitions or
 * rows straight from the image, run the command-line tool in-process, or call the naming functions
 * directly. The counts rest on fixed seeds, so a change to how the generator picks objects can
 * move them without any reference being broken.
 */
#include "sapsim/AbapNames.h"
#include "sapsim/AbapSource.h"
#include "sapsim/Generator.h"
#include "sapsim/SapsimCli.h"
#include "sapsim/SimClock.h"
#include "sapsim/TestLandscape.h"
#include "win/Unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace zl::platform::sapsim;
using zl::platform::utf8ToWide;
using zl::platform::wideToUtf8;

namespace {

// The zone set here comes back as TZONESYS in TTZCU, which the time-zone test compares with CET.
SystemAttributes cetSystem()
{
    SystemAttributes a = TestLandscape::defaultAttributes();
    a.timeZone = "CET";
    return a;
}

// The generated tables copied into plain SQL tables with the dictionary's
// columns, so the checks below are SQL over the image's content.
class CopiedRepository {
public:
    // The copy is a snapshot: generating into the image afterwards does not change it. Tables that
    // are not in kGeneratedTables, such as the ST03 statistics, have to be named in extraTables.
    explicit CopiedRepository(SystemImage& image, const std::vector<const wchar_t*>& extraTables = {})
        : db_(":memory:", SqliteDb::Mode::Create)
    {
        // Without one transaction around the copy, SQLite would commit each of the many inserts on
        // its own.
        SqlTransaction tx(db_);
        for (const wchar_t* table : kGeneratedTables)
            copy(image, table);
        for (const wchar_t* table : extraTables)
            copy(image, table);
        // The views split a name at its second slash: for /ABC/ZTEST, instr finds the slash at 4
        // in ABC/ZTEST, so NS is the first 5 characters, /ABC/, and BARE starts at the 6th, ZTEST.
        // The group's program is then /ABC/SAPLZTEST. POOL fills a name with = to 30 characters
        // before a suffix is added. A method's number becomes three base-36 digits: 46 gives
        // 46/1296 = 0, 46/36 = 1 and 46%36 = 10, hence CM01A.
        db_.exec(kViews);
        // The indexes serve the correlated NOT EXISTS checks, which look up WBCROSSI once per
        // function module and TFDIR once per enhanced function module. They are built after the
        // rows are in, so the inserts do not have to maintain them.
        db_.exec("CREATE INDEX WBCROSSI_MASTER ON WBCROSSI(MASTER, NAME); CREATE INDEX TFDIR_PNAME ON TFDIR(FUNCNAME, PNAME)");
        tx.commit();
    }

    // Returns the first column of the first row. The queries here are counts, which give one row
    // even over an empty table, so a failed step points at the SQL and not at missing data.
    std::int64_t scalar(const std::string& sql)
    {
        auto query = db_.prepare(sql);
        EXPECT_TRUE(query.step()) << sql;
        return query.integer(0);
    }
    // Rows of the table per TADIR row, in floating point; TADIR must not be empty.
    double ratio(const std::string& table) { return double(scalar("SELECT count(*) FROM " + table)) / tadirRows(); }
    double tadirRows() { return double(scalar("SELECT count(*) FROM TADIR")); }

private:
    // Returns void because ASSERT_TRUE can stand only in such a function; the constructor could
    // not hold it.
    void copy(SystemImage& image, const wchar_t* table)
    {
        const auto definition = image.tableDefinition(table);
        ASSERT_TRUE(definition);
        std::string columns, marks;
        for (const auto& f : definition->fields) {
            // These type codes are the integers of 4, 2, 1 and 8 bytes. Values are bound as text,
            // and INTEGER affinity turns them back into numbers; in a TEXT column, a condition
            // such as >= 10 would compare as text and let 9 through.
            const bool integer = f.inttype == L'I' || f.inttype == L's' || f.inttype == L'b' || f.inttype == L'8';
            // Quoted names keep a field whose name is an SQL keyword usable. Two text fields A and
            // B give "A" TEXT, "B" TEXT.
            columns += (columns.empty() ? "\"" : ", \"") + wideToUtf8(f.name) + (integer ? "\" INTEGER" : "\" TEXT");
            marks += marks.empty() ? "?" : ", ?";
        }
        const std::string name = wideToUtf8(table);
        db_.exec("CREATE TABLE " + name + " (" + columns + ")");
        // Prepared once and run for each row; the values go in field order, the order in which the
        // columns were created.
        auto insert = db_.prepare("INSERT INTO " + name + " VALUES (" + marks + ")");
        image.forEachRow(table, [&](const std::vector<std::string>& values) {
            // SQLite parameters count from 1. A row shorter than the definition is filled up with
            // empty strings: NULLs would upset the checks, since NOT IN over a list that holds a
            // NULL is never true and would count no orphans.
            for (std::size_t i = 0; i < definition->fields.size(); ++i)
                insert.bind(static_cast<int>(i + 1), i < values.size() ? values[i] : std::string());
            insert.run();
            // True asks forEachRow for the next row.
            return true;
        });
    }

    // Main programs and includes as the repository derives them from TADIR,
    // TFDIR and TMDIR; a namespace is the part up to the second slash.
    static constexpr const char* kViews = R"sql(
CREATE VIEW OBJ AS SELECT OBJECT, OBJ_NAME,
    CASE WHEN substr(OBJ_NAME, 1, 1) = '/' THEN substr(OBJ_NAME, 1, instr(substr(OBJ_NAME, 2), '/') + 1) ELSE '' END AS NS,
    CASE WHEN substr(OBJ_NAME, 1, 1) = '/' THEN substr(OBJ_NAME, instr(substr(OBJ_NAME, 2), '/') + 2) ELSE OBJ_NAME END AS BARE,
    substr(OBJ_NAME || '==============================', 1, 30) AS POOL
  FROM TADIR;
CREATE VIEW MAINPROG AS
  SELECT OBJECT, OBJ_NAME, NS || 'SAPL' || BARE AS PROGRAM FROM OBJ WHERE OBJECT = 'FUGR'
  UNION ALL SELECT OBJECT, OBJ_NAME, POOL || 'CP' FROM OBJ WHERE OBJECT = 'CLAS'
  UNION ALL SELECT OBJECT, OBJ_NAME, POOL || 'IP' FROM OBJ WHERE OBJECT = 'INTF'
  UNION ALL SELECT OBJECT, OBJ_NAME, OBJ_NAME FROM OBJ WHERE OBJECT = 'PROG';
CREATE VIEW SUFFIX AS SELECT 'TOP' AS S UNION ALL SELECT 'UXX' UNION ALL SELECT 'F01' UNION ALL SELECT 'I01'
  UNION ALL SELECT 'O01';
CREATE VIEW SECTION AS SELECT 'CCAU' AS S UNION ALL SELECT 'CCIMP' UNION ALL SELECT 'CI' UNION ALL SELECT 'CO'
  UNION ALL SELECT 'CU';
CREATE VIEW KNOWN_INCLUDE AS
  SELECT PROGRAM AS INCL FROM MAINPROG
  UNION ALL SELECT NS || 'L' || BARE || S FROM OBJ, SUFFIX WHERE OBJECT = 'FUGR'
  UNION ALL SELECT substr(PNAME, 1, instr(PNAME, 'SAPL') - 1) || 'L' || substr(PNAME, instr(PNAME, 'SAPL') + 4)
                   || 'U' || INCLUDE FROM TFDIR
  UNION ALL SELECT POOL || S FROM OBJ, SECTION WHERE OBJECT = 'CLAS'
  UNION ALL SELECT substr(CLASSNAME || '==============================', 1, 30) || 'CM'
                   || substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', METHODINDX / 1296 + 1, 1)
                   || substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', METHODINDX / 36 % 36 + 1, 1)
                   || substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', METHODINDX % 36 + 1, 1)
              FROM TMDIR WHERE METHODINDX > 0
  UNION ALL SELECT POOL || 'IU' FROM OBJ WHERE OBJECT = 'INTF'
  UNION ALL SELECT POOL || 'E' FROM OBJ WHERE OBJECT = 'ENHO';
)sql";

    // In memory, so the copy disappears with this object.
    SqliteDb db_;
};

// Each test gets its own landscape and image, so no test sees rows that another one generated.
class GeneratedRepository : public ::testing::Test {
protected:
    // With one package per 25 objects this makes 480 packages.
    static constexpr std::int64_t kTadirRows = 12'000;

    // Has to stand before image, which is initialised from it: members are set up in the order of
    // their declaration.
    TestLandscape landscape{cetSystem()};
    SystemImage image = landscape.image();

    // Returns a copy for SQL checks, while the rows also stay in image for tests that read it
    // directly.
    CopiedRepository generate(const GeneratorOptions& options)
    {
        generateRepository(image, options);
        return CopiedRepository(image);
    }
};

TEST_F(GeneratedRepository, EveryReferenceLeadsToAnExistingObject)
{
    // The options are given by position: TADIR rows, packages (0 for the default density), seed.
    auto repo = generate({kTadirRows, 0, 11});
    struct Check {
        const char* what;
        const char* orphans;
    };
    // Each query counts the rows that break a rule, so 0 is right, and an empty table passes too;
    // that the tables are filled is for other tests to show. FULL_NAME carries a four-character
    // prefix, so the name starts at the 5th. For \TY:ZCL_X\ME:RUN the rest is ZCL_X\ME:RUN, its
    // backslash is at 6, and the first 5 characters give the class ZCL_X, whose padded CP pool
    // must be the PROGRAMNAME. A transaction with an empty PGMNA is allowed and left out.
    const Check checks[] = {
        {"TADIR package missing in TDEVC", "SELECT count(*) FROM TADIR WHERE DEVCLASS NOT IN (SELECT DEVCLASS FROM TDEVC)"},
        {"package without DEVC object",
         "SELECT count(*) FROM TDEVC WHERE DEVCLASS NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'DEVC')"},
        {"package without delivery unit", "SELECT count(*) FROM TDEVC WHERE DLVUNIT = ''"},
        {"function module outside a TADIR function group",
         "SELECT count(*) FROM TFDIR WHERE PNAME NOT IN (SELECT PROGRAM FROM MAINPROG WHERE OBJECT = 'FUGR')"},
        {"function module include not pulled into its group",
         "SELECT count(*) FROM TFDIR t WHERE NOT EXISTS (SELECT 1 FROM WBCROSSI w WHERE w.MASTER = t.PNAME AND w.NAME = "
         "substr(PNAME, 1, instr(PNAME, 'SAPL') - 1) || 'L' || substr(PNAME, instr(PNAME, 'SAPL') + 4) || 'U' || "
         "t.INCLUDE)"},
        {"method of a class missing in TADIR",
         "SELECT count(*) FROM TMDIR WHERE CLASSNAME NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'CLAS')"},
        {"WBCROSSI main program unknown", "SELECT count(*) FROM WBCROSSI WHERE MASTER NOT IN (SELECT PROGRAM FROM MAINPROG)"},
        {"WBCROSSI include unknown", "SELECT count(*) FROM WBCROSSI WHERE NAME NOT IN (SELECT INCL FROM KNOWN_INCLUDE)"},
        {"WBCROSSI including program unknown",
         "SELECT count(*) FROM WBCROSSI WHERE INCLUDE NOT IN (SELECT INCL FROM KNOWN_INCLUDE)"},
        {"WBCROSSGT include unknown",
         "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE NOT IN (SELECT INCL FROM KNOWN_INCLUDE)"},
        {"WBCROSSGT type unknown",
         "SELECT count(*) FROM WBCROSSGT WHERE NAME NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT IN "
         "('TABL', 'CLAS', 'INTF'))"},
        {"enhancement missing in TADIR",
         "SELECT count(*) FROM ENHINCINX WHERE ENHNAME NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'ENHO')"},
        {"enhanced program unknown",
         "SELECT count(*) FROM ENHINCINX WHERE PROGRAMNAME NOT IN (SELECT PROGRAM FROM MAINPROG)"},
        {"enhanced function module not in the enhanced group",
         "SELECT count(*) FROM ENHINCINX e WHERE FULL_NAME LIKE '\\FU:%' AND NOT EXISTS (SELECT 1 FROM TFDIR t WHERE "
         "t.FUNCNAME = substr(e.FULL_NAME, 5) AND t.PNAME = e.PROGRAMNAME)"},
        {"enhanced method not in the enhanced class",
         "SELECT count(*) FROM (SELECT PROGRAMNAME, substr(FULL_NAME, 5, instr(substr(FULL_NAME, 5), '\\') - 1) AS CLS "
         "FROM ENHINCINX WHERE FULL_NAME LIKE '\\TY:%') WHERE CLS NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = "
         "'CLAS') OR PROGRAMNAME <> substr(CLS || '==============================', 1, 30) || 'CP'"},
        {"transaction without its program",
         "SELECT count(*) FROM TSTC WHERE PGMNA <> '' AND PGMNA NOT IN (SELECT NAME FROM TRDIR WHERE SUBC = '1')"},
        {"transaction missing in TADIR",
         "SELECT count(*) FROM TSTC WHERE TCODE NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'TRAN')"},
        {"program missing in TADIR", "SELECT count(*) FROM TRDIR WHERE SUBC IN ('1', 'I') AND NAME NOT IN "
                                     "(SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'PROG')"},
        {"function pool unknown", "SELECT count(*) FROM TRDIR WHERE SUBC = 'F' AND NAME NOT IN "
                                  "(SELECT PROGRAM FROM MAINPROG WHERE OBJECT = 'FUGR')"},
        {"class or interface pool missing in TRDIR",
         "SELECT count(*) FROM MAINPROG M WHERE M.OBJECT IN ('CLAS', 'INTF') AND NOT EXISTS (SELECT 1 FROM TRDIR R "
         "WHERE R.NAME = M.PROGRAM AND R.SUBC = CASE M.OBJECT WHEN 'CLAS' THEN 'K' ELSE 'J' END)"},
        {"class or interface pool unknown", "SELECT count(*) FROM TRDIR WHERE SUBC IN ('K', 'J') AND NAME NOT IN "
                                            "(SELECT PROGRAM FROM MAINPROG WHERE OBJECT IN ('CLAS', 'INTF'))"},
        {"BSP application missing in TADIR",
         "SELECT count(*) FROM O2APPL WHERE APPLNAME NOT IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'WAPA')"},
        {"Web Dynpro component missing in TADIR", "SELECT count(*) FROM WDY_COMPONENT WHERE COMPONENT_NAME NOT IN "
                                                  "(SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'WDYN')"},
        {"OData service without its version",
         "SELECT count(*) FROM TADIR WHERE OBJECT = 'IWSV' AND (length(OBJ_NAME) <> 39 OR OBJ_NAME NOT LIKE '%0001')"},
        {"enhanced report not the enhanced program",
         "SELECT count(*) FROM ENHINCINX WHERE FULL_NAME LIKE '\\PR:%' AND substr(FULL_NAME, 5) <> PROGRAMNAME"},
    };
    // EXPECT rather than ASSERT, so one run reports all broken references.
    for (const auto& check : checks)
        EXPECT_EQ(repo.scalar(check.orphans), 0) << check.what;
}

TEST_F(GeneratedRepository, SizesAndProportionsFollowRealSystems)
{
    auto repo = generate({kTadirRows, 0, 5});
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TADIR"), kTadirRows);
    // 12,000 / 25 = 480 packages.
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TDEVC"), kTadirRows / 25);
    // A band for the rows of a table per TADIR row. For TFDIR, 250 k / 1.5 M is 0.167, which the
    // band 0.14 to 0.19 encloses; TDEVC's 480 / 12,000 is 0.04.
    struct Proportion {
        const char* table;
        double low, high; // rows per TADIR row
    };
    // A mid-size system: 1.5 M TADIR, 250 k TFDIR, 1 M TMDIR, 2 M WBCROSSI,
    // 10 M WBCROSSGT; each ratio held within about 15 %.
    const Proportion proportions[] = {
        {"TDEVC", 0.035, 0.045}, {"TFDIR", 0.14, 0.19},    {"TMDIR", 0.57, 0.77},
        {"WBCROSSI", 1.3, 2.0},  {"WBCROSSGT", 5.7, 7.7}, {"ENHINCINX", 0.01, 0.1},
    };
    for (const auto& p : proportions) {
        const double ratio = repo.ratio(p.table);
        EXPECT_GE(ratio, p.low) << p.table;
        EXPECT_LE(ratio, p.high) << p.table;
    }
    // The side an object is on comes from its package's delivery unit, not from its name: HOME and
    // LOCAL together are the customer's.
    const double customer = double(repo.scalar("SELECT count(*) FROM TADIR a JOIN TDEVC d ON a.DEVCLASS = d.DEVCLASS "
                                               "WHERE d.DLVUNIT IN ('HOME', 'LOCAL')")) /
                            repo.tadirRows();
    EXPECT_GT(customer, 0.01);
    EXPECT_LT(customer, 0.15);
    // Looks at HOME only, so objects in LOCAL packages are not held to these names here.
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TADIR a JOIN TDEVC d ON a.DEVCLASS = d.DEVCLASS WHERE d.DLVUNIT = "
                          "'HOME' AND a.OBJ_NAME NOT LIKE 'Z%' AND a.OBJ_NAME NOT LIKE 'Y%' AND a.OBJ_NAME NOT LIKE '/%'"),
              0)
        << "customer objects are named Z... or Y... or sit in a customer namespace";
    // DEVC objects are left out, as otherwise a package named with the prefix could satisfy the
    // check without any code or dictionary object in it.
    for (const char* prefix : {"Z%", "Y%", "/ZLN/%"}) // selections on either prefix find objects
        EXPECT_GT(repo.scalar("SELECT count(*) FROM TADIR a JOIN TDEVC d ON a.DEVCLASS = d.DEVCLASS WHERE "
                              "d.DLVUNIT = 'HOME' AND a.OBJECT <> 'DEVC' AND a.OBJ_NAME LIKE '" +
                              std::string(prefix) + "'"),
                  0)
            << prefix;
    EXPECT_GT(repo.scalar("SELECT count(*) FROM TDEVC WHERE DEVCLASS LIKE 'Y%'"), 0);
    // Exact counts, so adding a software component or an object type to the generator means
    // changing these numbers as well.
    EXPECT_EQ(repo.scalar("SELECT count(DISTINCT DLVUNIT) FROM TDEVC"), 6);
    EXPECT_EQ(repo.scalar("SELECT count(DISTINCT OBJECT) FROM TADIR"), 12);
}

TEST_F(GeneratedRepository, SapCodeNeverRefersToCustomerCode)
{
    auto repo = generate({kTadirRows, 0, 13});
    // Customer names: Z or Y first, the customer namespace, or a function
    // group's or a class's code unit of such a name.
    const auto customer = [](const std::string& column) {
        // Builds an SQL condition on a column. GLOB is used because LIKE has no character classes.
        // LZTESTTOP is matched by L[ZY]* and SAPLZTEST by SAPL[ZY]*, while namespaced code units
        // still begin with /ZLN/. The outer parentheses matter: callers put NOT in front, which
        // would otherwise negate the first alternative only. An SAP object named LZ... or LY...
        // would count as the customer's, so the generator must not produce one.
        return "(" + column + " GLOB '[ZY]*' OR " + column + " GLOB 'L[ZY]*' OR " + column + " GLOB 'SAPL[ZY]*' OR " +
               column + " LIKE '/ZLN/%')";
    };
    // Both conditions yield 0 or 1, so <> counts disagreement in either direction: a Z name in an
    // SAP package (0 <> 1) as well as an SAP name in a HOME package (1 <> 0).
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TADIR a JOIN TDEVC d ON a.DEVCLASS = d.DEVCLASS WHERE "
                          "(d.DLVUNIT IN ('HOME', 'LOCAL')) <> " + customer("a.OBJ_NAME") + " AND a.OBJECT <> 'DEVC'"),
              0)
        << "a name tells the side its object is on";
    // One kind of reference: the column from names the user, the column to names what it uses.
    struct Reference {
        const char* what;
        std::string from, to, table;
    };
    // The table may be a subquery that drops rows without a reference. An empty PGMNA is no
    // customer name, so without the filter a customer transaction that has no program would pass
    // as a use of SAP code. For an interface method ZIF_X~RUN the ~ is at 6, and the first 5
    // characters give the interface.
    const Reference references[] = {
        {"type use", "INCLUDE", "NAME", "WBCROSSGT"},
        {"program include", "MASTER", "NAME", "WBCROSSI"},
        {"including program", "INCLUDE", "NAME", "WBCROSSI"},
        {"enhancement", "ENHNAME", "PROGRAMNAME", "ENHINCINX"},
        {"transaction", "TCODE", "PGMNA", "(SELECT * FROM TSTC WHERE PGMNA <> '')"},
        {"implemented interface", "CLASSNAME", "substr(METHODNAME, 1, instr(METHODNAME, '~') - 1)",
         "(SELECT * FROM TMDIR WHERE METHODNAME LIKE '%~%')"},
    };
    for (const auto& r : references) {
        const std::string where = "SELECT count(*) FROM " + r.table + " WHERE ";
        // SAP code using customer code must not occur, while the two directions from customer code
        // must. The latter also keep the zero honest: with no customer rows at all it would hold
        // without proving anything.
        EXPECT_EQ(repo.scalar(where + "NOT " + customer(r.from) + " AND " + customer(r.to)), 0)
            << "SAP to customer: " << r.what;
        EXPECT_GT(repo.scalar(where + customer(r.from) + " AND NOT " + customer(r.to)), 0)
            << "customer to SAP: " << r.what;
        EXPECT_GT(repo.scalar(where + customer(r.from) + " AND " + customer(r.to)), 0)
            << "within the customer's code: " << r.what;
    }
}

TEST_F(GeneratedRepository, TheFastModeWritesPackagesAndObjectsOnly)
{
    // The full run has the same size and seed as the fast one below, so their objects can be
    // compared. It also fills the other tables first.
    generateRepository(image, {kTadirRows, 0, 5});
    // The copy is a temporary that ends with this statement; only the count is kept.
    const auto full = CopiedRepository(image).scalar("SELECT count(*) FROM TADIR WHERE OBJECT = 'CLAS'");
    GeneratorOptions fast{kTadirRows, 0, 5};
    fast.fast = true;
    auto repo = generate(fast);
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TADIR"), kTadirRows);
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TDEVC"), kTadirRows / 25);
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TADIR WHERE OBJECT = 'CLAS'"), full); // the same objects
    // The full run left rows in these tables, so zero shows that the fast mode clears them and
    // does not merely skip them.
    for (const char* table : {"TFDIR", "TMDIR", "WBCROSSI", "WBCROSSGT", "ENHINCINX", "TTZCU"})
        EXPECT_EQ(repo.scalar(std::string("SELECT count(*) FROM ") + table), 0) << table;
}

TEST_F(GeneratedRepository, TheDataExercisesTheReadersNameRules)
{
    auto repo = generate({kTadirRows, 0, 3});
    struct Case {
        const char* what;
        const char* count;
    };
    // The lengths follow from names padded to 30 characters: 35 is a method include (CM and three
    // digits), 32 a class pool (CP), 31 an enhancement include (E). In LIKE, _ stands for one
    // character of any kind, so the namespaced case adds a GLOB for the two digits. A program
    // beginning with L is recognised by its TADIR entry, since its name looks like that of a
    // function group include.
    const Case cases[] = {
        {"namespaced function group program", "SELECT count(*) FROM TFDIR WHERE PNAME LIKE '/%/SAPL%'"},
        {"namespaced function module include in use",
         "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE LIKE '/%/L%U__' AND substr(INCLUDE, -2) GLOB '[0-9][0-9]'"},
        {"function module include in use", "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE GLOB 'L*U[0-9][0-9]'"},
        {"other function group include in use", "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE GLOB 'L*TOP'"},
        {"function module list include", "SELECT count(*) FROM WBCROSSI WHERE NAME GLOB '*UXX'"},
        {"method include in use",
         "SELECT count(*) FROM WBCROSSGT WHERE length(INCLUDE) = 35 AND substr(INCLUDE, 31, 2) = 'CM'"},
        {"method index beyond 9", "SELECT count(*) FROM TMDIR WHERE METHODINDX >= 10"},
        {"method index 0", "SELECT count(*) FROM TMDIR WHERE METHODINDX = 0"},
        {"interface method", "SELECT count(*) FROM TMDIR WHERE METHODNAME LIKE '%~%'"},
        {"class pool in use", "SELECT count(*) FROM WBCROSSGT WHERE length(INCLUDE) = 32 AND INCLUDE LIKE '%CP'"},
        {"enhancement include in use",
         "SELECT count(*) FROM WBCROSSGT WHERE length(INCLUDE) = 31 AND substr(INCLUDE, 31, 1) = 'E'"},
        {"interface pool include in use", "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE LIKE '%==IU'"},
        {"program beginning with L in use",
         "SELECT count(*) FROM WBCROSSGT WHERE INCLUDE IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'PROG' AND "
         "OBJ_NAME LIKE 'L%')"},
        {"class beginning with L", "SELECT count(*) FROM TMDIR WHERE CLASSNAME LIKE 'L%'"},
        {"namespaced class", "SELECT count(*) FROM TMDIR WHERE CLASSNAME LIKE '/%/%'"},
        {"enhanced function module", "SELECT count(*) FROM ENHINCINX WHERE FULL_NAME LIKE '\\FU:%'"},
        {"enhanced method", "SELECT count(*) FROM ENHINCINX WHERE FULL_NAME LIKE '\\TY:%\\ME:%'"},
        {"enhanced report", "SELECT count(*) FROM ENHINCINX WHERE FULL_NAME LIKE '\\PR:%'"},
        {"inactive enhancement", "SELECT count(*) FROM ENHINCINX WHERE VERSION = 'I'"},
        {"include program pulled into a report",
         "SELECT count(*) FROM WBCROSSI WHERE NAME IN (SELECT OBJ_NAME FROM TADIR WHERE OBJECT = 'PROG')"},
    };
    // Rare shapes depend on the size and the seed; a much smaller repository may lack one of them.
    for (const auto& c : cases)
        EXPECT_GT(repo.scalar(c.count), 0) << c.what;
}

TEST_F(GeneratedRepository, TimeZoneSettingsNameTheSystemZoneForEveryClient)
{
    // A small repository is enough, as TTZCU has rows per client and not per object.
    auto repo = generate({500, 0, 1});
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TTZCU WHERE TZONESYS = 'CET'"), 2); // clients 000 and 100
    EXPECT_EQ(repo.scalar("SELECT count(*) FROM TTZCU WHERE CLIENT = '100'"), 1);
}

// Joins the values of the generated tables into one string, in the order forEachRow delivers them,
// so equality covers row order as well. The separators keep AB, C apart from A, BC. The workload
// statistics are not included.
std::string contentOf(SystemImage& image)
{
    std::string all;
    for (const wchar_t* table : kGeneratedTables)
        image.forEachRow(table, [&](const std::vector<std::string>& row) {
            for (const auto& v : row)
                all += v + '|';
            all += '\n';
            return true;
        });
    return all;
}

TEST_F(GeneratedRepository, TheSameSeedGivesTheSameRepository)
{
    // A second system rather than a second run on the first, so the result cannot depend on what
    // an image held before.
    TestLandscape other{cetSystem()};
    SystemImage second = other.image();
    generateRepository(image, {3000, 0, 42});
    generateRepository(second, {3000, 0, 42});
    const std::string first = contentOf(image);
    EXPECT_EQ(first, contentOf(second));
    // The other seed shows that the seed has an effect; a generator that ignored it would pass the
    // comparison above.
    generateRepository(second, {3000, 0, 43});
    EXPECT_NE(first, contentOf(second));
}

TEST_F(GeneratedRepository, GeneratingAgainReplacesTheRepository)
{
    generateRepository(image, {4000, 0, 1});
    // The fourth value, typeUsePercent, is 0. The first run filled WBCROSSGT, so its count of 0
    // below shows that old rows go even when no new ones come; the includes in WBCROSSI do not
    // depend on that density. 1,000 / 25 gives the 40 packages.
    generateRepository(image, {1000, 0, 1, 0});
    EXPECT_EQ(image.rowCount(L"TADIR"), 1000);
    EXPECT_EQ(image.rowCount(L"TDEVC"), 40);
    EXPECT_EQ(image.rowCount(L"WBCROSSGT"), 0);
    EXPECT_GT(image.rowCount(L"WBCROSSI"), 0);
}

// Production of the same repository: its statistics name objects of the
// chosen packages only, as many packages at every size.
TEST_F(GeneratedRepository, ProductionUsageNamesObjectsOfTheUsedPackagesOnly)
{
    using namespace std::chrono;
    // Fixes the month the statistics are written for: with 15 March 2025 the periods start on
    // 20250301 and, for the month before, 20250201.
    setSimClock([] { return system_clock::time_point(sys_days{year{2025} / 3 / 15}); });
    for (const std::int64_t rows : {6'000, 12'000}) {
        SCOPED_TRACE(rows);
        // By position: rows, default packages, seed 7, no type uses, not fast, 12 used packages.
        const auto result = generateRepository(image, {rows, 0, 7, 0, false, 12});
        ASSERT_EQ(result.usedPackages.size(), 12u);
        CopiedRepository copied(image, {L"ZSIM_ST03_APPL", L"ZSIM_ST03_RFC"});
        std::string used;
        // Builds the list for IN: packages A and B give 'A', 'B'.
        for (const auto& package : result.usedPackages)
            used += (used.empty() ? "'" : ", '") + package + "'";
        // IN matches a TDEVC row once however often its name is listed, so 12 also proves that the
        // chosen packages differ from one another.
        EXPECT_EQ(copied.scalar("SELECT count(*) FROM TDEVC WHERE DEVCLASS IN (" + used +
                                ") AND DLVUNIT <> 'SAP_BASIS' AND DEVCLASS NOT LIKE '$%'"),
                  12);
        // Both months must occur as monthly periods. In the queries that follow, ENTRY_ID is a
        // fixed-width text: the name comes first, padded with blanks that rtrim removes (40
        // characters for a program, 20 for a transaction), and from the 73rd character on stands
        // the kind, R for a program or T for a transaction.
        EXPECT_EQ(copied.scalar("SELECT count(DISTINCT STARTDATE) FROM ZSIM_ST03_APPL WHERE STARTDATE IN "
                                "('20250201', '20250301') AND PERIODTYPE = 'M'"),
                  2);
        // Every dialog entry is a report, a transaction or a class pool of a used package.
        EXPECT_EQ(copied.scalar("SELECT count(*) FROM ZSIM_ST03_APPL A WHERE NOT EXISTS (SELECT 1 FROM MAINPROG M "
                                "JOIN TADIR T ON T.OBJECT = M.OBJECT AND T.OBJ_NAME = M.OBJ_NAME "
                                "WHERE T.DEVCLASS IN (" + used + ") AND M.OBJECT IN ('PROG', 'CLAS') "
                                "AND M.PROGRAM = rtrim(substr(A.ENTRY_ID, 1, 40)) AND substr(A.ENTRY_ID, 73) = 'R') "
                                "AND NOT EXISTS (SELECT 1 FROM TADIR T WHERE T.OBJECT = 'TRAN' AND T.DEVCLASS IN (" +
                                used + ") AND T.OBJ_NAME = rtrim(substr(A.ENTRY_ID, 1, 20)) "
                                "AND substr(A.ENTRY_ID, 73) = 'T')"),
                  0);
        // Every RFC entry is a function module of a function group of a used package.
        EXPECT_EQ(copied.scalar("SELECT count(*) FROM ZSIM_ST03_RFC R WHERE NOT EXISTS (SELECT 1 FROM TFDIR F "
                                "JOIN MAINPROG M ON M.PROGRAM = F.PNAME JOIN TADIR T ON T.OBJECT = 'FUGR' "
                                "AND T.OBJ_NAME = M.OBJ_NAME WHERE F.FUNCNAME = R.FUNC_NAME AND T.DEVCLASS IN (" +
                                used + "))"),
                  0);
        // Without this, the check above would also pass on an empty table.
        EXPECT_GT(copied.scalar("SELECT count(*) FROM ZSIM_ST03_RFC"), 0);
        // Each used package has a report in the statistics.
        EXPECT_EQ(copied.scalar("SELECT count(DISTINCT T.DEVCLASS) FROM TADIR T JOIN ZSIM_ST03_APPL A "
                                "ON T.OBJ_NAME = rtrim(substr(A.ENTRY_ID, 1, 40)) AND substr(A.ENTRY_ID, 73) = 'R' "
                                "WHERE T.OBJECT = 'PROG'"),
                  12);
    }
    // Takes the fixed time away again, as the clock is set for the whole process and not for this
    // test alone.
    setSimClock({});
    const auto statistics = image.rowCount(L"ZSIM_ST03_APPL");
    // Usage is off by default. The repository is replaced, but the statistics keep their rows,
    // which come from the 12,000-row run.
    EXPECT_TRUE(generateRepository(image, {2'000, 0, 7}).usedPackages.empty());
    EXPECT_EQ(image.rowCount(L"ZSIM_ST03_APPL"), statistics) << "left alone without usage";
}

TEST_F(GeneratedRepository, FewerRowsThanPackagesGiveOnlyPackageObjects)
{
    // Ten rows hold DEVC objects for ten of the 50 packages, yet TDEVC still gets all 50. At such
    // a size packages without a DEVC object are expected, unlike in the reference test above.
    generateRepository(image, {10, 50, 1});
    EXPECT_EQ(image.rowCount(L"TADIR"), 10);
    EXPECT_EQ(image.rowCount(L"TDEVC"), 50);
    EXPECT_EQ(image.rowCount(L"TFDIR"), 0);
}

TEST_F(GeneratedRepository, SizesThatCannotBeNamedAreRefused)
{
    // One size below the range and one above it: 19,999,998 has eight digits, and object names
    // carry seven.
    EXPECT_THROW(generateRepository(image, {-1, 0, 1}), std::invalid_argument);
    EXPECT_THROW(generateRepository(image, {kMaxGeneratedObjects * 2, 0, 1}), std::invalid_argument);
}

TEST_F(GeneratedRepository, TheRepositoryTablesHaveTheirDictionaryKeys)
{
    generateRepository(image, {100, 0, 1});
    struct Keys {
        const wchar_t* table;
        std::vector<std::wstring> keys;
        bool clientDependent;
    };
    // The keys are compared as lists, so their order counts as well as their names. TTZCU is the
    // one client-dependent table here, and its CLIENT field is part of the key.
    const Keys tables[] = {
        {L"TADIR", {L"PGMID", L"OBJECT", L"OBJ_NAME"}, false},
        {L"TDEVC", {L"DEVCLASS"}, false},
        {L"TFDIR", {L"FUNCNAME"}, false},
        {L"TMDIR", {L"CLASSNAME", L"METHODINDX"}, false},
        {L"WBCROSSI", {L"NAME", L"INCLUDE", L"MASTER", L"OTYPE"}, false},
        {L"WBCROSSGT", {L"OTYPE", L"NAME", L"INCLUDE"}, false},
        {L"ENHINCINX", {L"ENHNAME", L"VERSION", L"ID"}, false},
        {L"TTZCU", {L"CLIENT"}, true},
    };
    for (const auto& t : tables) {
        const auto definition = image.tableDefinition(t.table);
        // Stops the test before the empty definition would be dereferenced.
        ASSERT_TRUE(definition);
        std::vector<std::wstring> keys;
        for (const auto& f : definition->fields)
            if (f.key)
                keys.push_back(f.name);
        EXPECT_EQ(keys, t.keys);
        EXPECT_EQ(definition->clientDependent, t.clientDependent);
    }
}

// Runs the tool in-process with empty standard input and returns its exit code. The output is
// followed by the errors, not interleaved with them, so a failing assertion can print both.
int sapsim(const std::vector<std::string>& args, std::string& output)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int rc = runSapsim(args, in, out, err);
    output = out.str() + err.str();
    return rc;
}

TEST_F(GeneratedRepository, TheToolGeneratesARepository)
{
    std::string output;
    // The tool gets the path of the image the fixture has open, so the row counts below are read
    // through the fixture's own object. 2,000 / 25 gives the 80 packages.
    ASSERT_EQ(sapsim({"generate", landscape.imagePath(), "--tadir", "2000", "--seed", "9"}, output), 0) << output;
    EXPECT_NE(output.find("TADIR 2000 rows\n"), std::string::npos) << output;
    EXPECT_NE(output.find("TDEVC 80 rows\n"), std::string::npos) << output;
    EXPECT_NE(output.find("WBCROSSGT "), std::string::npos) << output;
    EXPECT_EQ(output.find("used package"), std::string::npos) << output;
    EXPECT_EQ(image.rowCount(L"TADIR"), 2000);
    ASSERT_EQ(sapsim({"generate", landscape.imagePath(), "--tadir", "2000", "--seed", "9", "--used-packages", "3"},
                     output),
              0)
        << output;
    EXPECT_NE(output.find("used packages 3\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ZSIM_ST03_APPL "), std::string::npos) << output;
    std::size_t listed = 0;
    // The trailing blank in the search text keeps the summary line "used packages 3" out of the
    // count, since an s follows there.
    for (auto at = output.find("used package "); at != std::string::npos; at = output.find("used package ", at + 1))
        ++listed;
    EXPECT_EQ(listed, 3u);

    // Calls that must end with exit code 2: no --tadir at all, negative numbers, and a density
    // that is no number.
    const std::vector<std::vector<std::string>> refused = {
        {"generate", landscape.imagePath()},
        {"generate", landscape.imagePath(), "--tadir", "-5"},
        {"generate", landscape.imagePath(), "--tadir", "100", "--seed", "-1"},
        {"generate", landscape.imagePath(), "--tadir", "100", "--type-uses", "x"},
        {"generate", landscape.imagePath(), "--tadir", "100", "--type-uses", "-1"},
        {"generate", landscape.imagePath(), "--tadir", "100", "--used-packages", "-1"},
    };
    for (const auto& args : refused)
        EXPECT_EQ(sapsim(args, output), 2) << ::testing::PrintToString(args);
    // Several refused calls asked for 100 rows, so an unchanged 2,000 shows that they wrote
    // nothing.
    EXPECT_EQ(image.rowCount(L"TADIR"), 2000);
}

TEST(AbapNames, CodeUnitsAreNamedAfterTheirObjects)
{
    // ZCL_X has 5 characters, so 25 signs fill it up to 30.
    const std::string pad25(25, '=');
    EXPECT_EQ(methodInclude("ZCL_X", 1), "ZCL_X" + pad25 + "CM001");
    // The highest number three base-36 digits can hold: 35*1296 + 35*36 + 35 = 46,655, hence ZZZ.
    // The next one, 46,656, would need a fourth digit and has to throw.
    EXPECT_EQ(methodInclude("ZCL_X", 46655), "ZCL_X" + pad25 + "CMZZZ");
    EXPECT_EQ(methodInclude("ZCL_X", 36 + 10), "ZCL_X" + pad25 + "CM01A");
    EXPECT_THROW(methodInclude("ZCL_X", 46656), std::out_of_range);
    EXPECT_EQ(poolInclude("ZCL_X", "CP"), "ZCL_X" + pad25 + "CP");
    // Padded to 30 characters, plus the one-letter suffix.
    EXPECT_EQ(poolInclude("ZENH", "E").size(), 31u);
    EXPECT_EQ(functionGroupProgram("ZTEST"), "SAPLZTEST");
    // The namespace stays in front: SAPL, or L for an include, goes after the second slash.
    EXPECT_EQ(functionGroupProgram("/ABC/ZTEST"), "/ABC/SAPLZTEST");
    EXPECT_EQ(functionGroupInclude("/ABC/ZTEST", "U01"), "/ABC/LZTESTU01");
    EXPECT_EQ(functionGroupInclude("ZTEST", "TOP"), "LZTESTTOP");
}

} // namespace

// Scans the source of the programs in TRDIR with their includes expanded, and notes for each FORM
// and CLASS where it stands. A definition found in two places of one program fails the test.
TEST_F(GeneratedRepository, SourcesDefineRoutinesAndLocalClassesOncePerProgram)
{
    generateRepository(image, {kTadirRows, 0, 11});
    std::int64_t reports = 0, sourced = 0, definitionsInIncludes = 0;
    image.forEachRow(L"TRDIR", [&](const std::vector<std::string>& row) {
        // Includes are not scanned by themselves; their statements turn up in the programs that
        // pull them in. The fields are read by position: 0 is the program's name, 2 its type.
        if (row[2] == "I")
            return true;
        const auto statements = scanStoredSource(image, utf8ToWide(row[0]));
        if (row[2] == "1") {
            ++reports;
            // A report without source is allowed and merely counted, for the share checked at the
            // end.
            sourced += statements.empty() ? 0 : 1;
        }
        // Every program include is stored and expanded; a definition has one place.
        std::int64_t depth = 0, programIncludes = 0, ends = 0;
        // Maps a definition to the places it was seen in: 0 is the program itself, n its n-th
        // include. A FORM found in the program and in its second include has the places 0 and 2
        // and fails, while a name repeated within one place counts once.
        std::map<std::wstring, std::set<std::int64_t>> places;
        std::int64_t include = 0;
        for (const auto& s : statements) {
            // INCLUDE statements with these parameters are left out, because the count has to
            // match the number of END_INCLUDE statements.
            if (s.name == L"INCLUDE" && s.parameter != L"TYPE" && s.parameter != L"<SYMBOL>" && s.parameter != L"BOUND") {
                ++programIncludes;
                include = programIncludes;
                ++depth;
            } else if (s.name == L"END_INCLUDE") {
                ++ends;
                --depth;
            } else if (s.name == L"FORM" || s.name == L"CLASS") {
                places[s.name + L" " + s.parameter].insert(depth == 0 ? 0 : include);
                definitionsInIncludes += depth == 0 ? 0 : 1;
            }
        }
        // A program include that is opened but not closed, or the reverse, makes the two counts
        // differ.
        EXPECT_EQ(programIncludes, ends) << row[0];
        for (const auto& [definition, at] : places)
            EXPECT_EQ(at.size(), 1u) << row[0] << ' ' << wideToUtf8(definition);
        return true;
    });
    EXPECT_GT(reports, 0);
    // About one report in ten has no stored source.
    EXPECT_NEAR(static_cast<double>(sourced) / static_cast<double>(reports), 0.9, 0.05);
    // Shows that the one-place rule was tried on includes too and not just on definitions in the
    // programs themselves.
    EXPECT_GT(definitionsInIncludes, 0);
}
