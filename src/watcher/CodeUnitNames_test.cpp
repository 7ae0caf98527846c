// Naming of code units, shared by the build map and the build modifications.
#include "CodeUnitNames.h"
#include "SaplPrefixSqlFunction.h"

#include "util/testing/CapturedLog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace zl::abap;

namespace {

// Slashes inside a name become backslashes in the path, so a namespace adds no folder levels:
// "/NS/CL_B" is the single part "\NS\CL_B". The unique id keeps the slashes as they are.
TEST(CodeUnitNames, FilePathsAndUniqueIds)
{
    struct Case {
        std::string package, type, clas, methodType, method;
        std::string filePath, uniqueId;
    };
    for (const auto& c : std::vector<Case>{
             {"ZPKG", "CLAS", "ZCL_A", "METH", "M1", "ZPKG/CLAS/ZCL_A", "METH|ZCL_A|M1"},
             {"/NS/PKG", "CLAS", "/NS/CL_B", "METH", "M2", "\\NS\\PKG/CLAS/\\NS\\CL_B", "METH|/NS/CL_B|M2"},
             {"ZPKG", "FUGR", "ZFG", "FUNC", "Z_FM", "ZPKG/FUGR/ZFG", "FUNC|Z_FM"},
             {"ZPKG", "FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG/FUGR/ZFG", "INCL|ZFG|LZFGF01"},
             {"ZPKG", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG/PROG/ZPROG", "PROG|ZPROG"},
             // Only exactly METH and INCL keep their parent.
             {"ZPKG", "CLAS", "ZCL_A", "meth", "M1", "ZPKG/CLAS/ZCL_A", "meth|M1"},
             {"ZPKG", "CLAS", "ZCL_A", "METH ", "M1", "ZPKG/CLAS/ZCL_A", "METH |M1"},
         }) {
        EXPECT_EQ(buildMapFilePath(c.package, c.type, c.clas), c.filePath);
        // The object type is no part of the id. FUNC drops its group and gives "FUNC|Z_FM", while
        // INCL keeps it and gives "INCL|ZFG|LZFGF01".
        EXPECT_EQ(methodUniqueId(classifyMethodRow(c.clas, c.methodType, c.method)), c.uniqueId);
    }
}

// Here the row stands for the object itself: its type is passed as the method type and its name
// twice. The path is then type and name, with the same backslash rule.
TEST(CodeUnitNames, DeletedObjectPathHasNoPackage)
{
    EXPECT_EQ(deletedFilePath(classifyMethodRow("/NS/CL_OLD", "CLAS", "/NS/CL_OLD")), "CLAS/\\NS\\CL_OLD");
    EXPECT_EQ(deletedFilePath(classifyMethodRow("ZFG", "FUGR", "ZFG")), "FUGR/ZFG");
}

// One rule in C++ and in SQL, where the derived tables find a main program's group.
TEST(CodeUnitNames, StripSaplPrefixOnlyAtTheStartOrAfterTheNamespace)
{
    zl::abap::testing::CapturedLog log;
    sqlite3xt::Db db(":memory:", log.iLogger(), crypto::UnprotectedBlob(), sqlite3xt::Mode::ReadWriteCreateUri);
    // SQLite resolves function names when it compiles a statement, so the function has to be
    // registered before the select is built.
    registerStripSaplPrefixFunction(db);
    sqlite3xt::Statement select(db, sqlite3xt::SqlStatement(fmt::format("SELECT {}(?)", kStripSaplPrefixFunction)),
                                log.iLogger());
    const auto inSql = [&select](const std::string& program) {
        // SQLite refuses to bind a statement that has been stepped and not reset, and this one is
        // reused for each program.
        select.reset().value();
        select.bind(1, std::string_view(program)).value();
        EXPECT_EQ(select.step(), 100);
        return select.getColumnString(0);
    };

    // An empty optional means that there is no prefix to strip. It differs from an empty group,
    // which "SAPL" gives because nothing follows its prefix.
    struct Case {
        std::string program;
        std::optional<std::string> group;
    };
    // One prefix is removed at most, so "SAPLZSAPLX" gives "ZSAPLX". After a namespace it must
    // follow the closing slash directly: "/NS/SAPLX" gives "/NS/X", but "/NSSAPLX" has no closing
    // slash and does not match. Lower case and a leading blank do not match either.
    for (const auto& c : std::vector<Case>{{"SAPLZ", "Z"},
                                           {"SAPLZFG", "ZFG"},
                                           {"SAPL", ""},
                                           {"SAPLZSAPLX", "ZSAPLX"},
                                           {"/NS/SAPLX", "/NS/X"},
                                           {"/NS/SAPLFG", "/NS/FG"},
                                           {"/NS\xc3\x9c/SAPLX\xc3\x9c", "/NS\xc3\x9c/X\xc3\x9c"},
                                           {"/NS/SAPL", "/NS/"},
                                           {"ZSAPLX", std::nullopt},
                                           {"/NS/ZX", std::nullopt},
                                           {"/NS/ZSAPLX", std::nullopt},
                                           {"/NS/SAP", std::nullopt},
                                           {"/NSSAPLX", std::nullopt},
                                           {"saplzfg", std::nullopt},
                                           {" SAPLZFG", std::nullopt},
                                           {"SAP", std::nullopt},
                                           {"/", std::nullopt},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(stripSaplPrefix(c.program), c.group) << c.program;
        EXPECT_EQ(inSql(c.program), c.group) << c.program;
    }
    // A NULL argument gives NULL, and the number 12, which has no prefix, shows up as empty text
    // in the row.
    EXPECT_EQ(db.exec(fmt::format("SELECT {0}(NULL) IS NULL, {0}(12);", kStripSaplPrefixFunction)).value().rows,
              (std::vector<std::vector<std::string>>{{"1", ""}}));
}

} // namespace
