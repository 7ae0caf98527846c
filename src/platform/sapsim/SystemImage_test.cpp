/*
 * Checks the stored image on two levels: directly through its methods, and through the
 * command-line tool that opens the same file by path. The fixture creates a landscape and keeps
 * one image object open on it, so a test can change the file with the tool and then look at the
 * result through that object. Small helpers collect rows, run the tool in-process and write its
 * CSV input. One test starts the tool as a real child process to show that another process can
 * read what this one wrote.
 */
#include "sapsim/Generator.h"
#include "sapsim/SapsimCli.h"
#include "sapsim/TestLandscape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace zl::platform::sapsim;

namespace {

class ImageTest : public ::testing::Test {
protected:
    // Must stay declared before the image: members are initialised in this order, and the image is
    // opened from the landscape.
    TestLandscape landscape;
    SystemImage image = landscape.image();

    std::vector<std::vector<std::string>> rows(const wchar_t* table, const std::string& fromKey = {})
    {
        std::vector<std::vector<std::string>> out;
        image.forEachRow(table, [&](const std::vector<std::string>& r) {
            // The visitor has to return true, because false ends the scan.
            out.push_back(r);
            return true;
        }, fromKey);
        return out;
    }

    int sapsim(const std::vector<std::string>& args, const std::string& input = {}, std::string* output = nullptr)
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        // Runs the tool in-process and expects an empty error stream. A call that is meant to be
        // refused has to use runSapsim directly.
        const int rc = runSapsim(args, in, out, err);
        if (output)
            *output = out.str();
        EXPECT_EQ(err.str(), "") << ::testing::PrintToString(args);
        return rc;
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        const auto path = (landscape.directory() / name).string();
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the tool opens the path.
        std::ofstream(path) << content;
        return path;
    }
};

TEST_F(ImageTest, RowsComeInKeyOrderAndAKeyIsStoredOnce)
{
    image.defineTable(*standardTable(L"TDEVC"));
    auto writer = image.rowWriter(L"TDEVC");
    writer.add({"ZB", "", "", "HOME"});
    writer.add({"ZA", "", "", "HOME"});
    // Same key as the first row, so it replaces that row: two rows remain and ZB now says LOCAL.
    writer.add({"ZB", "", "", "LOCAL"});
    const auto all = rows(L"TDEVC");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0][0], "ZA");
    EXPECT_EQ(all[1][3], "LOCAL");
    // The key built from ZB serves as the lower bound of the scan, and ZA sorts below it.
    const auto fromB = rows(L"TDEVC", image.rowKey(*image.tableDefinition(L"TDEVC"), {"ZB"}));
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(fromB[0][0], "ZB");
}

// Keys that share a shorter prefix (A, AB) and numbers whose sort keys differ in length.
TEST_F(ImageTest, RowsAreDeletedByLeadingKeyValues)
{
    // Character keys are stored padded to their length, so K1 "A" becomes "A" and two blanks and
    // is no prefix of "AB".
    image.defineTable({L"ZKEYS", false, {{L"K1", true, L'C', L"CHAR", 3}, {L"K2", true, L'I', L"INT4", 10}}});
    image.defineTable({L"ZOTHER", false, {{L"K1", true, L'C', L"CHAR", 3}}});
    // Restores 4 x 3 = 12 rows. The ZOTHER row has the same key on the second call, so that table
    // still holds one row.
    const auto fill = [&] {
        image.clearTable(L"ZKEYS");
        auto writer = image.rowWriter(L"ZKEYS");
        for (const char* k1 : {"A", "AB", "AC", "B"})
            for (const char* k2 : {"-5", "1", "100000"})
                writer.add({k1, k2});
        image.rowWriter(L"ZOTHER").add({"A"});
    };
    const auto left = [&] {
        std::vector<std::string> keys;
        for (const auto& row : rows(L"ZKEYS"))
            keys.push_back(row[0] + "/" + row[1]);
        return keys;
    };
    fill();
    EXPECT_EQ(image.deleteRowsWithKey(L"ZKEYS", {"A"}), 3);
    EXPECT_EQ(image.deleteRowsWithKey(L"ZKEYS", {"AB", "1"}), 1);
    EXPECT_EQ(left(), (std::vector<std::string>{"AB/-5", "AB/100000", "AC/-5", "AC/1", "AC/100000", "B/-5", "B/1",
                                                "B/100000"}));
    fill();
    // Both bounds are inclusive: three rows of AB and three of AC. In the next call A/-5 survives
    // because it sorts below A/1.
    EXPECT_EQ(image.deleteRowsWithKeyBetween(L"ZKEYS", {"AB"}, {"AC"}), 6);
    EXPECT_EQ(image.deleteRowsWithKeyBetween(L"ZKEYS", {"A", "1"}, {"A", "100000"}), 2);
    EXPECT_EQ(left(), (std::vector<std::string>{"A/-5", "B/-5", "B/1", "B/100000"}));
    // An empty prefix matches all remaining rows of this table, but leaves other tables alone.
    EXPECT_EQ(image.deleteRowsWithKey(L"ZKEYS", {}), 4);
    EXPECT_EQ(image.rowCount(L"ZOTHER"), 1);
    EXPECT_EQ(image.deleteRowsWithKey(L"ZMISSING", {"A"}), 0);
    // ZOTHER has one key field, so a prefix of two values is an error, whereas an unknown table
    // just deletes nothing.
    EXPECT_THROW(image.deleteRowsWithKey(L"ZOTHER", {"A", "1"}), std::invalid_argument);
}

TEST_F(ImageTest, RedefiningATableReplacesItsDd03lRows)
{
    TableDefinition t{L"ZTAB", true, {{L"MANDT", true, L'C', L"CLNT", 3, 0, {}}, {L"F1", false, L'C', L"CHAR", 5, 0, {}}}};
    image.defineTable(t);
    t.fields.push_back({L"F2", false, L'P', L"DEC", 7, 2, {}});
    // The count is 3 and not 2 + 3 = 5, since the rows of the first definition are removed.
    image.defineTable(t);
    int ztabRows = 0;
    image.forEachRow(L"DD03L", [&](const std::vector<std::string>& r) {
        ztabRows += r[0] == "ZTAB";
        return true;
    });
    EXPECT_EQ(ztabRows, 3);
    EXPECT_TRUE(image.tableDefinition(L"ZTAB")->clientDependent);
    EXPECT_EQ(image.tableDefinition(L"ZTAB")->fields[2].decimals, 2u);
}

TEST_F(ImageTest, PasswordsAreCheckedButNotStored)
{
    EXPECT_TRUE(image.checkPassword("100", "tester", "secret"));
    // The user name matches in either case, the password does not, and the same user is unknown in
    // client 200.
    EXPECT_FALSE(image.checkPassword("100", "TESTER", "Secret"));
    EXPECT_FALSE(image.checkPassword("200", "TESTER", "secret"));
    std::ifstream file(landscape.imagePath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
}

TEST_F(ImageTest, LogonFaultsFireTheScriptedNumberOfTimes)
{
    image.addFault({"@LOGON", 0, 2, "error", 3, "", "", 0});
    EXPECT_TRUE(image.takeLogonFault());
    EXPECT_TRUE(image.takeLogonFault());
    EXPECT_FALSE(image.takeLogonFault());
}

TEST_F(ImageTest, TheToolDefinesLoadsAndInspectsTables)
{
    const auto fields = writeFile("zt.csv", "fieldname,key,inttype,leng,decimals\nNAME,X,C,10,0\nAMOUNT,,P,5,2\n");
    // The columns come in another order than the definition and one value contains a comma. The
    // tool maps by header name and prints in field order with quotes restored.
    const auto data = writeFile("rows.csv", "AMOUNT,NAME\n1.50,\"A,B\"\n-2,C\n");
    EXPECT_EQ(sapsim({"define", landscape.imagePath(), "ZT", fields}), 0);
    EXPECT_EQ(sapsim({"load", landscape.imagePath(), "ZT", data}), 0);
    std::string out;
    EXPECT_EQ(sapsim({"inspect", landscape.imagePath(), "ZT"}, {}, &out), 0);
    EXPECT_EQ(out, "NAME,AMOUNT\n\"A,B\",1.50\nC,-2\n");
}

TEST_F(ImageTest, TheToolRefusesARowThatTheFieldsCannotHold)
{
    const auto fields = writeFile("zt.csv", "fieldname,key,inttype,leng,decimals\nNAME,X,C,2,0\n");
    const auto data = writeFile("rows.csv", "NAME\nABC\n");
    EXPECT_EQ(sapsim({"define", landscape.imagePath(), "ZT", fields}), 0);
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runSapsim({"load", landscape.imagePath(), "ZT", data}, in, out, err), 2);
    EXPECT_EQ(image.rowCount(L"ZT"), 0);
}

TEST_F(ImageTest, TheToolReadsThePasswordFromStandardInput)
{
    // The line end is not part of the password, and the user is found under the upper-case name.
    EXPECT_EQ(sapsim({"add-user", landscape.imagePath(), "100", "bob"}, "pw of bob\n"), 0);
    EXPECT_TRUE(image.checkPassword("100", "BOB", "pw of bob"));
}

TEST_F(ImageTest, AGeneratedRepositoryIsReadByASecondProcess)
{
    generateRepository(image, {5000, 200, 7});
    EXPECT_EQ(image.rowCount(L"TADIR"), 5000);
    EXPECT_EQ(image.rowCount(L"TDEVC"), 200);
    // The shell parses this line, so the quoted path must not contain a single quote.
    const std::string command = std::string(ZL_SAPSIM_PROGRAM) + " inspect '" +
                                landscape.imagePath() + "' TADIR --limit 2";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child))
        output += buffer;
    // Output is read to its end first, so the child can finish writing; zero means that it exited
    // normally with success.
    ASSERT_EQ(pclose(child), 0);
    std::istringstream lines(output);
    std::string header, first;
    std::getline(lines, header);
    std::getline(lines, first);
    EXPECT_EQ(header.rfind("PGMID,OBJECT,OBJ_NAME,", 0), 0u);
    EXPECT_EQ(first.rfind("R3TR,", 0), 0u);
}

TEST_F(ImageTest, EveryPackageHasItsDevcObject)
{
    generateRepository(image, {300, 20, 3});
    int devc = 0;
    image.forEachRow(L"TADIR", [&](const std::vector<std::string>& r) {
        // Counts DEVC entries whose object name equals their own package column.
        devc += r[1] == "DEVC" && r[2] == r[7];
        return true;
    });
    EXPECT_EQ(devc, 20);
}

} // namespace
