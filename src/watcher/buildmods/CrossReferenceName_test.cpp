// Where-used full names of enhancement includes, as SAP writes them and as it
// might send them damaged.
#include "CrossReferenceName.h"
#include "ModificationRow.h"

#include <gtest/gtest.h>

using namespace zl::abap;

namespace {

TEST(CrossReferenceName, FullNamesAndTheirTargets)
{
    struct Case {
        std::string fullName;
        std::optional<CrossReferenceName> parsed;
    };
    const std::vector<Case> cases{
        {"\\TY:ZCL_X\\ME:DO_IT", TypeMethod{"ZCL_X", "DO_IT"}},
        {"\\TY:ZCL_X\\IN:/NS/ZIF_Y\\ME:DO_IT", TypeMethod{"ZCL_X", "ZIF_Y~DO_IT"}},
        {"\\TY:ZCL_X\\IN:ZIF_Y\\ME:DO_IT", TypeMethod{"ZCL_X", "ZIF_Y~DO_IT"}},
        // The markers in any order; the value ends at the next marker or the end.
        {"\\ME:DO_IT\\TY:ZCL_X\\SE:BEGIN\\EI", TypeMethod{"ZCL_X", "DO_IT"}},
        {"\\TY:/NS/CL_X\\ME:RUN", TypeMethod{"/NS/CL_X", "RUN"}},
        // An interface without a complete namespace keeps its name; an empty one is none.
        {"\\TY:ZCL_X\\IN:/NS/\\ME:DO_IT", TypeMethod{"ZCL_X", "/NS/~DO_IT"}},
        {"\\TY:ZCL_X\\IN:/NSIF\\ME:DO_IT", TypeMethod{"ZCL_X", "/NSIF~DO_IT"}},
        {"\\TY:ZCL_X\\IN:\\ME:DO_IT", TypeMethod{"ZCL_X", "DO_IT"}},
        // The first of a repeated marker counts.
        {"\\TY:ZCL_A\\ME:M1\\TY:ZCL_B\\ME:M2", TypeMethod{"ZCL_A", "M1"}},
        // A type without a method, or with an empty one, is no method.
        {"\\TY:ZCL_X", std::nullopt},
        {"\\TY:ZCL_X\\ME:", std::nullopt},
        {"\\TY:\\ME:DO_IT", std::nullopt},
        {"\\TY:ZCL_X\\ME:\\FU:Z_FUNC", Function{"Z_FUNC"}},
        {"\\FU:Z_FUNC", Function{"Z_FUNC"}},
        {"\\FU:Z_FUNC\\SE:BEGIN\\EI", Function{"Z_FUNC"}},
        {"\\FU:", std::nullopt},
        {"\\FU:\\PR:ZREPORT", Program{}},
        {"\\PR:ZREPORT", Program{}},
        {"\\PR:", std::nullopt},
        {"\\PR:SAPLZFG\\FU:Z_FUNC", Function{"Z_FUNC"}},
        {"\\IC:LZFGF01", Include{}},
        {"\\IC:", std::nullopt},
        {"\\PR:ZREPORT\\IC:ZINCL", Program{}},
        // Lower-case markers are other markers.
        {"\\ty:ZCL_X\\me:DO_IT", std::nullopt},
        {"\\fu:Z_FUNC", std::nullopt},
        {"", std::nullopt},
        {"\\FU", std::nullopt},
        {"ZCL", std::nullopt},
        {"ZCL_X=>DO_IT", std::nullopt},
        {std::string("\\FU:Z\0X", 7), Function{std::string("Z\0X", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCrossReferenceName(c.fullName), c.parsed) << c.fullName;
}

TEST(ModificationRow, KeepsTheParentOfMethodsAndIncludesOnly)
{
    struct Case {
        std::string name, methodType, method;
        ModificationRow row;
    };
    const std::vector<Case> cases{
        {"ZCL_A", "METH", "M1", {"METH", "ZCL_A", "M1", "ZTABLE", "TABL"}},
        {"ZFG", "INCL", "LZFGF01", {"INCL", "ZFG", "LZFGF01", "ZTABLE", "TABL"}},
        {"ZFG", "FUNC", "Z_FM", {"FUNC", "", "Z_FM", "ZTABLE", "TABL"}},
        {"ZPROG", "PROG", "ZPROG", {"PROG", "", "ZPROG", "ZTABLE", "TABL"}},
        {"ZCL_A", "meth", "M1", {"meth", "", "M1", "ZTABLE", "TABL"}},
    };
    for (const auto& c : cases) {
        const ModificationRow row = makeModificationRow(c.name, c.methodType, c.method, "ZTABLE", "TABL");
        EXPECT_EQ(row, c.row) << c.methodType;
        EXPECT_EQ(methodUniqueId(row.methodRow()), methodUniqueId(classifyMethodRow(c.name, c.methodType, c.method)));
    }
    EXPECT_EQ(makeModificationRow("ZCL_A", "METH", "M1", "", ""), (ModificationRow{"METH", "ZCL_A", "M1", "", ""}));
}

} // namespace
