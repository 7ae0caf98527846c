// Recording an imported transport: the import history and object list the
// transport module reports, and the repository changes applied with them.
#include "sapsim/Dictionary.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SapsimCli.h"
#include "sapsim/TestLandscape.h"
#include "sapsim/TransportImport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zl::platform::sapsim;
using ::testing::Contains;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, so every test starts from the rows of SetUp and
// none sees another's changes. The tests drive the import-transport command through run and then
// read the tables back with rows.
class TransportImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto image = landscape.image();
        for (const wchar_t* table : {L"TADIR", L"TFDIR", L"TMDIR"})
            image.defineTable(*standardTable(table));
        // The class ZCL_B and the function group ZOTHER get no TADIR row on purpose, although
        // TMDIR and TFDIR below hold rows that belong to them.
        add(L"TADIR", {{"R3TR", "CLAS", "ZCL_A", "", "", "", "", "ZPKG"},
                       {"R3TR", "FUGR", "ZFG", "", "", "", "", "ZPKG"},
                       {"R3TR", "FUGR", "/NS/FG", "", "", "", "", "ZPKG"},
                       {"R3TR", "PROG", "ZOLD", "", "", "", "", "ZPKG"}});
        // The second value is the group's main program: SAPL goes before the group's name but
        // after a namespace, so group ZFG gives SAPLZFG and /NS/FG gives /NS/SAPLFG.
        add(L"TFDIR", {{"Z_F1", "SAPLZFG", "01"},
                       {"Z_F2", "SAPLZFG", "02"},
                       {"/NS/F3", "/NS/SAPLFG", "01"},
                       {"Z_OTHER", "SAPLZOTHER", "01"}});
        add(L"TMDIR", {{"ZCL_A", "1", "M1"}, {"ZCL_A", "2", "M9"}, {"ZCL_B", "1", "M1"}});
    }

    void add(const wchar_t* table, const Rows& rows)
    {
        auto image = landscape.image();
        auto writer = image.rowWriter(table);
        for (const auto& row : rows)
            writer.add(row);
    }

    // Rows of a table, each cut to its first `fields` values.
    Rows rows(const wchar_t* table, std::size_t fields) const
    {
        Rows result;
        landscape.image().forEachRow(table, [&](const std::vector<std::string>& row) {
            // The minimum keeps the end iterator inside the row when a row holds fewer values than
            // were asked for.
            result.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(fields, row.size())));
            return true;
        });
        return result;
    }

    // Runs the command against the landscape's image and returns its exit code. Non-empty
    // `objects` is CSV text that reaches the command as a file; with an empty one no file argument
    // is passed.
    int run(const std::vector<std::string>& args, const std::string& objects = {})
    {
        std::vector<std::string> all{"import-transport", landscape.imagePath()};
        all.insert(all.end(), args.begin(), args.end());
        if (!objects.empty()) {
            const auto file = landscape.directory() / "objects.csv";
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before the command reads it.
            std::ofstream(file) << objects;
            // Index 3 is the place after the command, the image path and the request, so `args`
            // must begin with the request whenever `objects` is given.
            all.insert(all.begin() + 3, file.string());
        }
        std::istringstream in;
        std::ostringstream out;
        // `err` belongs to the fixture and isn't cleared between runs, so a test can print it when
        // an assertion fails; the standard output is dropped.
        const int rc = runSapsim(all, in, out, err);
        return rc;
    }

    TestLandscape landscape;
    std::ostringstream err;
};

} // namespace

TEST_F(TransportImportTest, DeletedEntriesRemoveTheirObjectsAndTheirParts)
{
    // Five characters of class name and 25 blanks make the 30 characters after which the method
    // name starts.
    const std::string deletedMethod = "ZCL_A" + std::string(25, ' ') + "M9";
    ASSERT_EQ(run({"QASK900001", "--time", "20240501120000"},
                  "OBJECT,OBJ_NAME,OBJFUNC\nMETH,\"" + deletedMethod + "\",D\nFUGR,/NS/FG,D\nPROG,ZOLD,D\n"
                  "CLAS,ZCL_B,D\n"),
              0)
        << err.str();
    // M9 goes through its own METH entry and ZCL_B's M1 through the CLAS entry, which works
    // although ZCL_B has no TADIR row.
    EXPECT_EQ(rows(L"TMDIR", 3), (Rows{{"ZCL_A", "1", "M1"}})) << "M9 and the deleted class's methods go";
    // /NS/F3 has no entry of its own; it goes because its program /NS/SAPLFG belongs to the
    // deleted group.
    EXPECT_EQ(rows(L"TFDIR", 1), (Rows{{"Z_F1"}, {"Z_F2"}, {"Z_OTHER"}})) << "the group's function modules go";
    EXPECT_EQ(rows(L"TADIR", 3), (Rows{{"R3TR", "CLAS", "ZCL_A"}, {"R3TR", "FUGR", "ZFG"}}));
}

TEST_F(TransportImportTest, OtherEntriesAddWhatIsMissingAndTheOptionsChangeFunctionModules)
{
    ASSERT_EQ(run({"QASK900002", "--time", "20240501120000", "--package", "ZNEW", "--remove-function", "Z_F1",
                   "--add-function", "/NS/F4=/NS/FG"},
                  "OBJECT,OBJ_NAME,MASTERTYPE,MASTERNAME\nPROG,ZNEWPROG,,\nCLAS,ZCL_A,,\n"
                  "METH,ZCL_C                         M1,,\nFUNC,Z_F5,FUGR,ZFG\nFUGR,ZFG,,\nTABU,ZTAB,TABL,ZTAB\n"),
              0)
        << err.str();
    EXPECT_THAT(rows(L"TADIR", 8),
                Contains(std::vector<std::string>{"R3TR", "PROG", "ZNEWPROG", "", "", "", "", "ZNEW"}));
    // Four rows from SetUp and ZNEWPROG make five; the METH entry for ZCL_C adds a method but no
    // class.
    EXPECT_EQ(rows(L"TADIR", 3).size(), 5U) << "ZCL_A and ZFG exist already; TABU is table contents";
    EXPECT_EQ(rows(L"TMDIR", 3).back(), (std::vector<std::string>{"ZCL_C", "1", "M1"}));
    // A new module gets the number after the highest of its group: /NS/F4 follows 01, and Z_F5
    // follows Z_F2's 02 without reusing the 01 that Z_F1 gives up. The rows come back in name
    // order, not in the order they were added.
    EXPECT_EQ(rows(L"TFDIR", 3), (Rows{{"/NS/F3", "/NS/SAPLFG", "01"},
                                       {"/NS/F4", "/NS/SAPLFG", "02"},
                                       {"Z_F2", "SAPLZFG", "02"},
                                       {"Z_F5", "SAPLZFG", "03"},
                                       {"Z_OTHER", "SAPLZOTHER", "01"}}));
}

TEST_F(TransportImportTest, TheImportIsRecordedWithItsObjectListAndAnotherImportKeepsOneList)
{
    ASSERT_EQ(run({"QASK900003", "--time", "20240501120000", "--user", "ALICE"},
                  "OBJECT,OBJ_NAME\nPROG,ZP1\nPROG,ZP2\n"),
              0);
    ASSERT_EQ(run({"QASK900003", "--time", "20240502120000"}, "OBJECT,OBJ_NAME\nPROG,ZP3\n"), 0);
    // The two imports differ in time, so the history keeps both; the second names no user and is
    // recorded under ADMIN.
    EXPECT_EQ(rows(transportImportStoreTable().name.c_str(), 3),
              (Rows{{"20240501120000", "QASK900003", "ALICE"}, {"20240502120000", "QASK900003", "ADMIN"}}));
    // The second list replaces the first instead of being appended, so its position starts at
    // 000001 again.
    EXPECT_EQ(rows(transportObjectStoreTable().name.c_str(), 4), (Rows{{"QASK900003", "000001", "PROG", "ZP3"}}));
}

TEST_F(TransportImportTest, BadInputChangesNothing)
{
    const auto before = rows(L"TFDIR", 3);
    EXPECT_EQ(run({"QASK900004", "--time", "2024050112000", "--remove-function", "Z_F1"}), 2) << "13 digits";
    EXPECT_EQ(run({"QASK900004", "--remove-function", "Z_F1"}), 2) << "no time";
    // The option's value lacks the "=GROUP" part; in the next run the header says OBJ where
    // OBJ_NAME is expected.
    EXPECT_EQ(run({"QASK900004", "--time", "20240501120000", "--add-function", "Z_X"}), 2);
    EXPECT_EQ(run({"QASK900004", "--time", "20240501120000"}, "OBJECT,OBJ\nPROG,ZP\n"), 2);
    EXPECT_EQ(rows(L"TFDIR", 3), before);
    // Not even the definition of the history store may remain after a refused import.
    EXPECT_FALSE(landscape.image().tableDefinition(transportImportStoreTable().name));
}

TEST(TransportImport, AChangeToATableTheImageLacksIsRefusedAndRolledBack)
{
    TestLandscape landscape;
    auto image = landscape.image();
    image.defineTable(*standardTable(L"TFDIR"));
    image.rowWriter(L"TFDIR").add({"Z_F1", "SAPLZFG", "01"});
    // Removing Z_F1 would succeed by itself, as TFDIR is defined, but adding the method needs
    // TMDIR, which isn't. The unchanged row count below therefore shows that the import takes
    // effect as a whole or not at all.
    TransportImport import{"QASK900005", "20240501120000", "ADMIN", "$TMP",
                           {{"METH", "ZCL_A                         M2", "", "", ""}}, {{"Z_F1", ""}}};
    EXPECT_THROW(importTransport(image, import), std::invalid_argument);
    EXPECT_EQ(image.rowCount(L"TFDIR"), 1);
    EXPECT_FALSE(landscape.image().tableDefinition(transportImportStoreTable().name));
}
