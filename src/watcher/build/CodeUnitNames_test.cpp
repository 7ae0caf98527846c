// Naming of code units, shared by the build map and the build modifications.
#include "CodeUnitNames.h"

#include <gtest/gtest.h>

using namespace zl::abap;

namespace {

// Each row feeds the path and the id from the same object: the path ends with the class or group,
// while the method name goes into the id only. The /NS/ row shows slashes turned into backslashes
// in the path and kept in the id.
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
        EXPECT_EQ(methodUniqueId(classifyMethodRow(c.clas, c.methodType, c.method)), c.uniqueId);
    }
}

// The row's type and name alone make this path. CLAS and FUGR are neither METH nor INCL, so the
// first argument is dropped as parent and does not appear.
TEST(CodeUnitNames, DeletedObjectPathHasNoPackage)
{
    EXPECT_EQ(deletedFilePath(classifyMethodRow("/NS/CL_OLD", "CLAS", "/NS/CL_OLD")), "CLAS/\\NS\\CL_OLD");
    EXPECT_EQ(deletedFilePath(classifyMethodRow("ZFG", "FUGR", "ZFG")), "FUGR/ZFG");
}

} // namespace
