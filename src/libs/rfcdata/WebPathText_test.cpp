/*
 * Checks the path text functions with tables of inputs and expected results, passed in as UTF-8
 * and compared as UTF-8. Optional results go through one helper, so that a missing name and an
 * empty one stay different. A last test runs the marker search on a very long path.
 */
#include "rfcdata/WebPathText.h"

#include "util/TextConversion.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zl::abap::rfcdata;
using zl::abap::util::toBstr;
using zl::abap::util::toUtf8;

namespace {

// Keeps nullopt apart from an empty string, which the cases with an empty segment depend on.
std::optional<std::string> text(const std::optional<_bstr_t>& value)
{
    return value ? std::optional<std::string>(toUtf8(*value)) : std::nullopt;
}

struct PathCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(CollapseWhitespace, RunsBecomeOneBlank)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  ZBSP   APP  ", "ZBSP APP"}, {"\tA\n\r B\t", "A B"}, {"   ", ""}, {"AB", "AB"}, {" A", "A"}, {"", ""}};
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(toUtf8(collapseWhitespace(toBstr(input))), expected) << input;
    // The table compares text only and would not tell null from empty, so the null input is
    // checked on its own.
    EXPECT_FALSE(!!collapseWhitespace(_bstr_t()));
}

TEST(SplitBspPath, TakesTheApplicationSegment)
{
    // "/sap//index.html" splits into "", "sap", "" and "index.html"; the dot moves the choice from
    // index 3 to the empty part at 2, hence an empty name and not nullopt.
    const std::vector<PathCase> cases{
        {"/sap/zbsp_app", "ZBSP_APP"},
        {"/sap/bc/bsp/sap/zbsp_app/", "ZBSP_APP"},
        {"/sap/zbsp_app/main.htm", "ZBSP_APP"},
        {"/sap/bc/zapp//", "ZAPP"},
        // the last non-empty segment must be at least the third
        {"/zbsp_app", std::nullopt},
        {"zbsp_app", std::nullopt},
        {"a/b", std::nullopt},
        {"///", std::nullopt},
        {"", std::nullopt},
        // a file name right after an empty segment gives an empty name
        {"/sap//index.html", ""},
        {"a/b/c", "C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(splitBspPath(toBstr(c.input))), c.expected) << c.input;
}

TEST(ODataPaths, ServiceAndGroupSegments)
{
    // In the CUT case the first line's last slash, at 18, is the marker's own end. The search
    // therefore starts at position 3 and never tries the marker at 4, and the slash after the line
    // break does not count.
    const std::vector<PathCase> services{
        {"/sap/opu/odata/sap/ZSALES_SRV/Orders", "ZSALES_SRV"},
        {"/SAP/OPU/ODATA/SAP/zsales_srv/$metadata", "zsales_srv"},
        {"/sap/opu/odata/sap/FIRST/x/opu/odata/sap/SECOND/y", "SECOND"},
        {"/sap/opu/odata/sap/FIRST/x/opu/odata/sap/SECOND", "FIRST"},
        {"/sap/opu/odata/sap//", ""},
        {"/OpU/oDATA/Sap/Mixed/x", "Mixed"},
        // a search line by line: the service must end before the line does
        {"/sap/opu/odata/sap/CUT\n/rest/", std::nullopt},
        {"first line\r/opu/odata/sap/SECOND/x", "SECOND"},
        {"/opu/odata/sap/FIRST/\n/opu/odata/sap/SECOND/", "FIRST"},
        {"/sap/opu/odata/sap/NOSLASH", std::nullopt},
        {"/sap/opu/odata4/sap/zgroup/srvd", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : services)
        EXPECT_EQ(text(findODataService(toBstr(c.input))), c.expected) << c.input;

    // Neither marker matches the other's paths, because "odata" is followed by "/" in one and by
    // "4" in the other.
    const std::vector<PathCase> groups{
        {"/sap/opu/odata4/sap/zgroup/srvd/sap/zsrv/0001/", "zgroup"},
        {"/sap/opu/odata/sap/ZSALES_SRV/Orders", std::nullopt},
    };
    for (const auto& c : groups)
        EXPECT_EQ(text(findODataV4Group(toBstr(c.input))), c.expected) << c.input;
}

TEST(ODataPaths, LongPathsAreSearchedWithoutRecursion)
{
    // Builds more than 400,000 characters in a single line, with a marker before each of the 20000
    // names.
    std::string path;
    for (int i = 0; i < 20000; ++i)
        path += "/opu/odata/sap/S" + std::to_string(i);
    EXPECT_EQ(text(findODataService(toBstr(path + "/"))), "S19999");
    // Without the final slash nothing closes S19999, so the search falls back to S19998, closed by
    // the slash that begins the next marker.
    EXPECT_EQ(text(findODataService(toBstr(path))), "S19998");
    // With no V4 marker present, the search has to try every start position down to 0 before it
    // gives up.
    EXPECT_EQ(text(findODataV4Group(toBstr(path))), std::nullopt);
}

} // namespace
