#include "sapsim/SapsimCli.h"
#include "sapsim/Authority.h"
#include "sapsim/TestLandscape.h"
#include "win/Unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zl::platform::sapsim;

namespace {

struct ToolRun {
    int rc;
    std::string out, err;
};

class SapsimTool : public ::testing::Test {
protected:
    TestLandscape landscape;
    std::string image = landscape.imagePath();

    void SetUp() override
    {
        const auto fields = file("zt.csv", "fieldname,key,inttype,leng,decimals\nID,X,N,4,0\nNAME,,C,5,0\nAMT,,P,5,2\n");
        ASSERT_EQ(run({"define", image, "ZT", fields}).rc, 0);
        ASSERT_EQ(run({"load", image, "ZT", file("rows.csv", "ID,NAME,AMT\n1,one,1.50\n2,two,-2\n")}).rc, 0);
        ASSERT_EQ(run({"module", image, "/CORVA/RFC_GET_TABLE_ROW_COUNT", "install", "exceptions"}).rc, 0);
        ASSERT_EQ(run({"fault", image, "--module", "RFC_SYSTEM_INFO", "--call", "3", "--key", "TIME_OUT", "--group",
                       "2"}).rc,
                  0);
        ASSERT_EQ(run({"answer", image, "--module", "RFC_SYSTEM_INFO", "--set", "RFCSI_EXPORT-RFCHOST=h1"}).rc, 0);
    }

    std::string file(const std::string& name, const std::string& content)
    {
        const auto path = (landscape.directory() / name).string();
        std::ofstream(path) << content;
        return path;
    }

    static ToolRun run(const std::vector<std::string>& args, const std::string& input = {})
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int rc = runSapsim(args, in, out, err);
        return {rc, out.str(), err.str()};
    }

    // What an image holds, as the tool shows it.
    std::string snapshot() const
    {
        std::string all = run({"inspect", image}).out;
        for (const char* table : {"ZT", "DD03L", "UST04", "UST10S", "UST12"})
            all += run({"inspect", image, table}).out;
        return all;
    }
};

TEST_F(SapsimTool, BadInputIsAUsageErrorAndLeavesTheImageAsItWas)
{
    const std::string before = snapshot();
    const std::string fresh = (landscape.directory() / "NEW.db").string();
    int files = 0; // each case reads a file of its own
    const auto fields = [&](const std::string& lines) {
        return file("bad" + std::to_string(++files) + ".csv", "fieldname,key,inttype,leng,decimals\n" + lines);
    };
    const std::vector<std::vector<std::string>> refused = {
        {"unknown-command", image},
        {"create", image, "--host", "h"},
        {"create", fresh, "--host", "h", "--sysnr", "1"},
        {"create", fresh, "--host", "h", "--sysnr", "0x"},
        {"create", fresh, "--host", "h", "--sysid", "QA"},
        {"create", fresh, "--host", "h", "--sysid", "qas"},
        {"create", fresh, "--host", "h", "--language", "EN"},
        {"create", fresh, "--host", "h", "--codepage", "9999"},
        {"create", fresh, "--host", "h", "--clock-offset", "12x"},
        {"create", fresh, "--host", "h", "--admin-client", "10"},
        {"create", fresh, "--host", "h", "--admin", "ADMINISTRATOR1"},
        {"create", fresh, "--host", "h", "--colour", "red"},
        {"create", fresh, "surplus", "--host", "h"},
        {"create", fresh},
        {"set", image, "sysnr", "123"},
        {"set", image, "sysid", "ab"},
        {"set", image, "language", "EN"},
        {"set", image, "codepage", "1"},
        {"set", image, "clock_offset", "1e3"},
        {"set", image, "colour", "red"},
        {"set", image, "release", "750", "surplus"},
        {"add-host", image, ""},
        {"system-info", image, "NOFIELD", "x"},
        {"add-user", image, "1000", "BOB"},
        {"add-user", image, "100", ""},
        {"add-user", image, "100", "THIRTEENCHARS"},
        {"add-user", image, "100", "TESTER"},
        {"add-user", image, "100", "BOB", "--force"},
        {"add-auth", image, "100", "TESTER", "S_NOPE", "ACTVT=03"},
        {"add-auth", image, "100", "TESTER", "S_TABU_NAM", "TABNAME=ZT"},
        {"add-auth", image, "100", "TESTER", "S_TABU_NAM"},
        {"add-auth", image, "100", "TESTER", "S_TABU_NAM", "=03"},
        {"add-auth", image, "100", "NOBODY", "S_TABU_NAM", "ACTVT=03"},
        {"profile-auth", image, "100", "Z_ROLE", "ZAUTH", "S_TABU_NAM"},
        {"profile-auth", image, "100", "Z_PROFILE_TOO_LONG", "ZAUTH", "S_TABU_NAM", "ACTVT=03"},
        {"profile-auth", image, "100", "Z_ROLE", "ZAUTH", "S_NOPE", "ACTVT=03"},
        {"assign-profile", image, "100", "NOBODY", "Z_ROLE"},
        {"assign-profile", image, "100", "TESTER", "Z_PROFILE_TOO_LONG"},
        {"add-child-profile", image, "1000", "Z_COMP", "Z_ROLE"},
        {"define", image, "ZT", file("zt2.csv", "fieldname,key,inttype,leng,decimals\nID,X,N,4,0\n")},
        {"define", image, "ZNEW", fields("ID,X,C,0,0\n")},
        {"define", image, "ZNEW", fields("ID,X,P,3,4\n")},
        {"define", image, "ZNEW", fields("ID,X,C,x,0\n")},
        {"define", image, "ZNEW", fields("ID,X,C,-1,0\n")},
        {"define", image, "ZNEW", fields("ID,X,Q,4,0\n")},
        {"define", image, "ZNEW", fields("ID,X,N,256,0\n")},
        {"define", image, "ZNEW", fields("ID,X,C,4\n")},
        {"define", image, "ZNOSTD", "--standard"},
        {"load", image, "ZT", file("dup.csv", "ID,NAME\n7,a\n7,b\n")},
        {"load", image, "ZT", file("old.csv", "ID,NAME\n8,a\n1,b\n")},
        {"load", image, "ZT", file("long.csv", "ID,NAME\n9,toolong\n")},
        {"load", image, "ZT", file("field.csv", "ID,NOFIELD\n9,a\n")},
        {"load", image, "ZT", file("broken-name.csv", "ID,\"NA\r\nME\"\n9,a\n")},
        {"load", image, "ZNONE", file("none.csv", "ID\n9\n")},
        {"load", image, "ZT", file("twice.csv", "ID,NAME,ID\n9,a,10\n")},
        {"load", image, "ZT", file("open.csv", "ID,NAME\n9,\"a\n")},
        {"load", image, "ZT", file("latin1.csv", "ID,NAME\n9,caf\xe9\n")},
        {"load", image, "ZT", file("cut.csv", "ID,NAME\n9,\xc3\n")},
        {"load", image, "ZT", file("header.csv", "ID,N\xff\n9,a\n")},
        {"load", image, "ZT", file("bombad.csv", "\xEF\xBB\xBFID,NAME\n9,\xed\xa0\x80\n")},
        {"import-transport", image, "QASK900001", file("objects.csv", "OBJECT,OBJ_NAME,OBJECT\nPROG,Z1,PROG\n"),
         "--time", "20240101120000"},
        {"import-transport", image, "QASK900001", file("objects2.csv", "OBJECT,OBJ_NAME\nPROG,Z\xff\n"), "--time",
         "20240101120000"},
        {"define", image, "ZNEW", fields("I\xff" "D,X,C,4,0\n")},
        {"module", image, "Z_NO_SUCH_MODULE", "install"},
        {"module", image, "/CORVA/RFC_GET_TABLE_ROW_COUNT", "install", "nosuchvariant"},
        {"module", image, "RFC_SYSTEM_INFO", "enable"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--group", "0"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--group", "8"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--group", "two"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--kind", "crash"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--remaining", "0"},
        {"fault", image, "--module", "RFC_SYSTEM_INFO", "--call", "99999999999999999999"},
        {"fault", image, "--module", "Z_NO_SUCH_MODULE"},
        {"answer", image, "--module", "Z_NO_SUCH_MODULE", "--clear", "T"},
        {"answer", image, "--module", "RFC_SYSTEM_INFO", "--clear", "T", "--set", "A=1"},
        {"generate", image, "--tadir", "10", "surplus"},
        {"generate", image, "--tadir", "10", "--quick"},
        {"activity", image},
        {"activity", image, "--steps", "0"},
        {"activity", image, "--steps", "x"},
        {"activity", image, "--steps", "2000000"},
        {"activity", image, "--steps", "5"}, // no repository to run
        {"activity", image, "--steps", "5", "--max-age", "-1"},
        {"activity", image, "--steps", "5", "surplus"},
        {"activity", image, "--steps", "5", "--speed", "2"},
        {"inspect", image, "ZT", "--limit", "-1"},
        {"inspect", image, "ZNONE"},
        {"calls", image, "--limit", "1"},
    };
    for (const auto& args : refused) {
        const ToolRun r = run(args, "pw\n");
        EXPECT_EQ(r.rc, 2) << ::testing::PrintToString(args) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << ::testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.err.rfind("sapsim: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args); // refused before anything is printed
        EXPECT_EQ(r.err.find("stoul"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("stoll"), std::string::npos) << r.err;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

// A spreadsheet program writes a byte-order mark before the header: it is no
// part of the first field's name.
TEST_F(SapsimTool, LoadSkipsAByteOrderMarkAndNamesWhatItRefuses)
{
    const ToolRun loaded = run({"load", image, "ZT", file("bom.csv", "\xEF\xBB\xBFID,NAME\n9,caf\xc3\xa9\n")});
    EXPECT_EQ(loaded.rc, 0) << loaded.err;
    EXPECT_EQ(run({"inspect", image, "ZT"}).out, "ID,NAME,AMT\n1,one,1.50\n2,two,-2\n9,caf\xc3\xa9,\n");
    const ToolRun twice = run({"load", image, "ZT", file("twice.csv", "ID,NAME,ID\n10,a,11\n")});
    EXPECT_EQ(twice.err, "sapsim: the header names the field ID twice\n");
    const ToolRun latin1 = run({"load", image, "ZT", file("latin1.csv", "ID,NAME\n10,caf\xe9\n")});
    EXPECT_EQ(latin1.err, "sapsim: line 2: value 2 is not UTF-8 (byte 4)\n");
    const ToolRun limit = run({"inspect", image, "ZT", "--limit", "-1"});
    EXPECT_EQ(limit.out, "");
    EXPECT_EQ(limit.err, "sapsim: --limit must lie between 0 and 9223372036854775807\n");
}

// A quote where RFC 4180 allows none would join the lines after it into one
// value: the file is refused, each refusal naming the line of the file it
// concerns, also after a value that spans lines.
TEST_F(SapsimTool, LoadRefusesAStrayQuoteAndNamesTheLineOfEachRefusal)
{
    const std::string before = snapshot();
    const struct {
        const char* rows;
        std::string error;
    } cases[] = {
        {"ID,NAME\n5,h\"x\n6,i\"y\n", "line 2: value 2 holds a quote but does not begin with one"},
        {"ID,NAME\n5,\"h\"x\n6,i\n", "line 2: value 2 has text after its closing quote"},
        {"ID,NAME\n5,\"a\nb\"\n6,\"c\"\"\"d\n", "line 4: value 2 has text after its closing quote"},
        {"ID,NAME\n5,a\n6,\"b\n7,c\n", "line 3: value 2 opens a quote that is never closed"},
        {"ID,NAME\n5,\"a\nb\"\n6,toolong\n", "line 4: value longer than the field"},
        {"ID,NAME\r\n5,\"a\r\nb\"\r\n6\r\n", "line 4 has 1 values, the header 2"},
        {"ID,NAME\n5,\"a\nb\"\n1,c\n", "line 4 repeats the key of a row already in ZT"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run({"load", image, "ZT", file("rows.csv", c.rows)});
        EXPECT_EQ(r.rc, 2) << c.rows;
        EXPECT_EQ(r.err, "sapsim: " + c.error + "\n") << c.rows;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SapsimTool, LoadReadsQuotedValuesAsRfc4180WritesThem)
{
    const ToolRun r = run({"load", image, "ZT", file("rows.csv", "ID,NAME\r\n5,\"a \"\"b\"\"\"\r\n6,\"c,\nd\"\r\n7,\"\"\n")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(run({"inspect", image, "ZT"}).out,
              "ID,NAME,AMT\n1,one,1.50\n2,two,-2\n5,\"a \"\"b\"\"\",\n6,\"c,\nd\",\n7,,\n");
}

TEST_F(SapsimTool, ARedefinedTableNeverShowsRowsOfAnotherLayout)
{
    const auto other = file("other.csv", "fieldname,key,inttype,leng,decimals\nNAME,X,C,5,0\nID,,N,4,0\n");
    EXPECT_EQ(run({"define", image, "ZT", other}).rc, 2);
    EXPECT_EQ(run({"inspect", image, "ZT"}).out, "ID,NAME,AMT\n1,one,1.50\n2,two,-2\n");
    const ToolRun replaced = run({"define", image, "ZT", other, "--replace"});
    EXPECT_EQ(replaced.rc, 0) << replaced.err;
    EXPECT_EQ(run({"inspect", image, "ZT"}).out, "NAME,ID\n");
}

TEST_F(SapsimTool, TheCodePageDecidesDd03lsInternalLengths)
{
    const auto intlenOfName = [&] {
        const std::string rows = run({"inspect", image, "DD03L"}).out;
        const auto at = rows.find("ZT,NAME,");
        std::istringstream line(rows.substr(at, rows.find('\n', at) - at));
        std::string value;
        for (int i = 0; i <= 11; ++i) // INTLEN is DD03L's twelfth field
            std::getline(line, value, ',');
        return value;
    };
    EXPECT_EQ(intlenOfName(), "10");
    EXPECT_EQ(run({"set", image, "codepage", "1100"}).rc, 0);
    EXPECT_EQ(intlenOfName(), "5");
}

TEST_F(SapsimTool, UsersPasswordsAndAuthorizations)
{
    EXPECT_EQ(run({"add-user", image, "100", "bob"}, "first\n").rc, 0);
    EXPECT_EQ(run({"add-user", image, "100", "bob"}, "second\n").rc, 2);
    EXPECT_TRUE(landscape.image().checkPassword("100", "BOB", "first"));
    EXPECT_EQ(run({"add-user", image, "100", "bob", "--replace"}, "second\n").rc, 0);
    EXPECT_TRUE(landscape.image().checkPassword("100", "BOB", "second"));

    const ToolRun granted = run({"add-auth", image, "100", "bob", "S_TABU_NAM", "ACTVT=03", "TABLE=ZT,TADIR"});
    EXPECT_EQ(granted.rc, 0) << granted.err;
    SystemImage img = landscape.image();
    const AuthorityCheck check(img);
    EXPECT_TRUE(check.check({"100", "BOB"}, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", "TADIR"}}));
    EXPECT_FALSE(check.check({"100", "BOB"}, "S_RFC", {{"ACTVT", "16"}}));

    // A role's profile inside a composite, as an administrator builds them.
    EXPECT_EQ(run({"profile-auth", image, "100", "Z_ROLE", "ZL_RFC", "S_RFC", "RFC_TYPE=FUNC", "RFC_NAME=RFCPING",
                   "ACTVT=16"})
                  .rc,
              0);
    EXPECT_EQ(run({"add-child-profile", image, "100", "Z_COMP", "Z_ROLE"}).rc, 0);
    EXPECT_EQ(run({"assign-profile", image, "100", "bob", "Z_COMP"}).rc, 0);
    EXPECT_TRUE(AuthorityCheck(landscape.image())
                    .check({"100", "BOB"}, "S_RFC", {{"RFC_TYPE", "FUNC"}, {"RFC_NAME", "RFCPING"}, {"ACTVT", "16"}}));

    const std::string shown = run({"inspect", image}).out;
    for (const char* expected :
         {"user 100 BOB profiles Z_BOB Z_COMP", "user 100 TESTER profiles SAP_ALL\n",
          "authorization 100 Z_BOB S_TABU_NAM ZAUTH_1: ACTVT=03 TABLE=TADIR TABLE=ZT\n",
          "module /CORVA/RFC_GET_TABLE_ROW_COUNT installed variant exceptions\n",
          "fault RFC_SYSTEM_INFO call=3 remaining=1 kind=error group=2 key=TIME_OUT",
          "answer RFC_SYSTEM_INFO call=0 set RFCSI_EXPORT-RFCHOST=h1\n"})
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
}

TEST_F(SapsimTool, CreateMakesAnAdministratorWithoutAPassword)
{
    const std::string path = (landscape.directory() / "PRD.db").string();
    const ToolRun created = run({"create", path, "--sysid", "PRD", "--sysnr", "01", "--host", "sapprd"});
    ASSERT_EQ(created.rc, 0) << created.err;
    SystemImage prd = SystemImage::open(path);
    EXPECT_FALSE(prd.checkPassword("100", "ADMIN", ""));
    EXPECT_TRUE(AuthorityCheck(prd).check({"100", "ADMIN"}, "S_RFC",
                                          {{"RFC_TYPE", "FUNC"}, {"RFC_NAME", "RFCPING"}, {"ACTVT", "16"}}));
    ASSERT_EQ(run({"add-user", path, "100", "admin"}, "chosen\n").rc, 0);
    EXPECT_TRUE(prd.checkPassword("100", "ADMIN", "chosen"));
    for (const char* table : {"UST04", "UST10C", "UST10S", "UST12", "CVERS", "TSTC", "TSTCP", "TRDIR"})
        EXPECT_TRUE(prd.tableDefinition(zl::platform::utf8ToWide(table))) << table;
}

} // namespace
