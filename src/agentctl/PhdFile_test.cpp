/*
 * Tests the reading of usage lists from single cells up to whole files. The cell and aggregation
 * tests call the functions directly with values; the file tests write bytes to a temporary folder
 * and import them with the settings of a new installation, so a change of the default headings or
 * separators shows here. The fixture also captures the log in a string and checks after each test
 * that the folder for temporary files is empty again.
 */
#include "CliLogger.h"
#include "PhdFile.h"
#include "SetupCommands.h"

#include <config/ConfigLenientReader.h>
#include <util/testing/ScopedEnv.h>
#include <util/testing/TempDir.h>

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <toml.hpp>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The separators and headings a new installation is configured with.
PhdSettings installedSettings()
{
    // Parsed from the default configuration text instead of being repeated here, so the tests
    // follow the defaults.
    std::istringstream text(defaultConfigText());
    return config::loadConfigWithDefaults(toml::parse(text, "default")).rfcdata.phd;
}

// Low byte first, without a byte order mark: the caller puts FF FE in front. For example u"P"
// becomes the bytes 50 00.
std::string utf16le(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The order of the members matters: env takes its value from temporary, and sink keeps a reference
// to log, so each has to be declared after what it uses.
struct PhdFileTest : ::testing::Test {
    zl::abap::testing::TempDir files;
    zl::abap::testing::TempDir temporary;
    testing::ScopedEnv env{{{"TMPDIR", temporary.path().string()}}};
    PhdSettings settings = installedSettings();
    std::ostringstream log;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink = std::make_shared<spdlog::sinks::ostream_sink_st>(log);

    void SetUp() override
    {
        // Only the message itself, without time and level, so that tests can search for exact
        // text.
        sink->set_pattern("%v");
        cliSpdLogger()->sinks().push_back(sink);
    }
    void TearDown() override
    {
        // The logger is shared by the whole process and outlives the fixture; a sink left in it
        // would write to a destroyed stream in the next test.
        std::erase(cliSpdLogger()->sinks(), sink);
        EXPECT_TRUE(fs::is_empty(temporary.path())) << "a converted copy was left behind";
    }

    // Binary, so that marks and line ends reach the file exactly as given. A second call with the
    // same name replaces the contents.
    fs::path write(const std::string& bytes, const std::string& name = "usage.csv") const
    {
        const fs::path path = files.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::vector<PhdRecord> import(const std::string& bytes) { return importPhdFile(write(bytes), settings); }
};

TEST(PhdCells, NamesAreTrimmedUpperCasedAndChecked)
{
    const struct {
        std::wstring cell;
        std::wstring name;
    } cases[] = {
        {L" se38 ", L"SE38"},       {L"/sap/bc/ui5", L"/SAP/BC/UI5"}, {L"<tab>", L"<TAB>"},
        {L"\u00e9t", L""},          {L"ZREPORT X", L""},              {L"%X", L""},
        {L"", L"", },               {L"   ", L""},                    {std::wstring(250, L'A'), std::wstring(250, L'A')},
        {std::wstring(251, L'A'), L""}, {L"_Z\u00e4", L"_Z\u00e4"},   {L"\tSE16\t", L"SE16"},
    };
    // The length of the cell is enough to tell the 250 from the 251 character case when one fails.
    for (const auto& c : cases)
        EXPECT_EQ(normalizePhdName(c.cell), c.name) << c.cell.size();
}

TEST(PhdCells, StepsKeepOnlyTheirDigits)
{
    const struct {
        std::wstring cell;
        std::int64_t steps;
    } cases[] = {
        {L"1.234", 1234}, {L"1,234,567", 1234567}, {L" 12 ", 12},  {L"1 234", 1234}, {L"-5", 5},
        {L"0", 0},        {L"-", 0},               {L"", 0},       {L"2.5", 25},
        {L"9223372036854775807", INT64_MAX},
        // Beyond the 64-bit range the count is held at the largest one.
        {L"9223372036854775808", INT64_MAX}, {L"99.999.999.999.999.999.999", INT64_MAX},
        {L"000000000000000000000000012", 12},
    };
    // The dotted value of twenty digits and the one just past the 64-bit maximum both stay at the
    // maximum, while leading zeros do not count towards the range: 27 digits ending in 12 are
    // still 12.
    for (const auto& c : cases)
        EXPECT_EQ(parsePhdSteps(c.cell), c.steps) << c.cell.size();
}

TEST(PhdCells, HeadingsMatchTrimmedAndUpperCasedOnlyForAToZ)
{
    // The empty token is there on purpose: it makes the blank cell below match.
    const std::vector<std::string> tokens = {"# Steps", "Report/Transacci\u00f3n", ""};
    EXPECT_TRUE(matchesFieldToken(L"  # STEPS ", tokens));
    EXPECT_TRUE(matchesFieldToken(L"report/transacci\u00f3n", tokens));
    EXPECT_FALSE(matchesFieldToken(L"REPORT/TRANSACCI\u00d3N", tokens)); // Ó is not upper-cased
    EXPECT_TRUE(matchesFieldToken(L"", tokens));
    EXPECT_FALSE(matchesFieldToken(L"Steps", tokens));
}

TEST_F(PhdFileTest, ASapListIsReadIntoSummedRecords)
{
    const auto records = import("|Report or Transaction name|Short text|# Steps|\n"
                                "|SE38|ABAP Editor|1.234|\n"
                                "| se38 |ABAP Editor|6|\n"
                                "|SE16||12|\n" // an empty middle cell keeps the columns
                                "|ZREPORT X|blank inside|5|\n"
                                "|%Z|percent|5|\n"
                                "|ZNONE|zero|0|\n"
                                "|ZDASH|dash|-|\n"
                                "|ZLAST|no line end|7|");
    // SE38 is 1234 + 6 = 1240, its second line differing only in case and blanks. Four lines are
    // dropped: a blank inside the name, a percent sign in front, and two without steps. ZLAST
    // counts although its line has no end.
    EXPECT_EQ(records, (std::vector<PhdRecord>{{"SE16", 12, ""}, {"SE38", 1240, ""}, {"ZLAST", 7, ""}}));
    const std::string text = log.str();
    // The outer bars add no columns, so the field count is 3 and the name is at index 0. Four
    // lines are usable, SE38 twice, and merging leaves three.
    for (const auto* line : {"Separator        : '|'", "Field count      : 3", "Record count     : 4",
                             "Mnemonic index   : 0", "Steps index      : 2", "Description index: 1",
                             "Found 4 records in file", "Aggregated to 3 records"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(PhdFileTest, AFileWithoutHeadingsGivesNothing)
{
    // Empty, without a heading line, and with headings behind a semicolon, which the default
    // separators do not include.
    for (const auto& bytes : {""s, "SE38,ABAP Editor,12\n"s, "Program;Short text;# Steps\nSE38;x;5\n"s}) {
        // Cleared so that the message of the previous file cannot satisfy the check for this one.
        log.str("");
        const auto path = write(bytes);
        EXPECT_TRUE(importPhdFile(path, settings).empty());
        EXPECT_NE(log.str().find("File '" + path.string() + "' is empty or is not a valid phd file"),
                  std::string::npos);
    }
}

TEST_F(PhdFileTest, ASemicolonSeparatesOnlyWhenConfigured)
{
    // The same bytes that gave nothing in the test before are read once the separator is added.
    settings.separators.push_back(";");
    EXPECT_EQ(import("Program;Short text;# Steps\nSE38;x;5\n"), (std::vector<PhdRecord>{{"SE38", 5, ""}}));
}

TEST_F(PhdFileTest, AnAccentedHeadingNeedsTheFilesMark)
{
    // Replaces the default tokens, so the accented heading is the only one that can give the name
    // column.
    settings.mnemonicfieldtokens = {"Transacci\u00f3n"};
    const std::string body = "Transacci\xC3\xB3n\t# Steps\nSE38\t5\n";
    EXPECT_TRUE(import(body).empty()); // read as ASCII: the letter is dropped
    EXPECT_EQ(import("\xEF\xBB\xBF" + body), (std::vector<PhdRecord>{{"SE38", 5, ""}}));
}

TEST_F(PhdFileTest, AUtf16FileWithItsMarkAndTheHeadingOnTheFirstLine)
{
    // The mark stands directly before "Program": were it left in the first cell, the heading would
    // not match. The lines end in CR LF, and no CR may remain in the last cell's heading.
    EXPECT_EQ(import("\xFF\xFE" + utf16le(u"Program\t# Steps\r\nSE16\t12\r\nSE38\t3\r\n")),
              (std::vector<PhdRecord>{{"SE16", 12, ""}, {"SE38", 3, ""}}));
}

TEST_F(PhdFileTest, AHeadingFoundWithTheSecondSeparatorKeepsWhatTheFirstSet)
{
    // "," finds the name column on the first line and no count; "|" then finds
    // the count on the second line, the name index staying where "," put it.
    const auto layout = detectPhdLayout(write("Trans/Rep.,Short text\n# Steps|Program|Short text\n"), settings);
    // With "," the first line gives name 0 and description 1. With "|" that line is a single cell
    // without a match, and the second line gives steps 0; its "Program" and "Short text" change
    // nothing, as both columns are taken. The 3 fields are those of the second line.
    EXPECT_TRUE(layout.found);
    EXPECT_EQ(layout.separator, L"|");
    EXPECT_EQ(layout.mnemonicIndex, 0);
    EXPECT_EQ(layout.stepsIndex, 0);
    EXPECT_EQ(layout.descriptionIndex, 1);
    EXPECT_EQ(layout.fieldCount, 3);
}

TEST(PhdAggregation, EqualNamesAddUpAndTheFirstTypeStays)
{
    // SE38 adds up to 1 + 3 + 4 = 8 and takes "PROG", its first type that is not empty; the later
    // "TRAN" does not replace it. SE16 gives 2 + 5 = 7, and its empty second type leaves "TRAN" in
    // place.
    const auto merged = aggregatePhdRecords(
        {{"SE38", 1, ""}, {"SE16", 2, "TRAN"}, {"SE38", 3, "PROG"}, {"SE38", 4, "TRAN"}, {"SE16", 5, ""}});
    EXPECT_EQ(merged, (std::vector<PhdRecord>{{"SE16", 7, "TRAN"}, {"SE38", 8, "PROG"}}));
}

// An export is outside input: a line far longer than any list line (here 5 MB)
// stops the import with its number instead of being read whole.
TEST_F(PhdFileTest, AnOverlongLineStopsTheImportWithItsNumber)
{
    const auto path = write("Program|# Steps\nSE38|5\n" + std::string(5'000'000, 'A') + "|7\n");
    // Caught by hand because the text is checked as well as the type. The fixture then also
    // verifies that a failed import leaves no temporary file.
    try {
        importPhdFile(path, settings);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Line 3 of " + path.string() + " is longer than 65536 characters");
    }
}

// A count only tells how much an object is used: sums beyond the largest count
// stay at it instead of overflowing.
TEST(PhdAggregation, SumsBeyondTheLargestCountAreHeldAtIt)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // SE38 passes the limit by 4 in one step. SE16 is at the limit from the start and stays there
    // through two more additions.
    EXPECT_EQ(aggregatePhdRecords({{"SE38", kMax - 1, ""}, {"SE16", kMax, ""}, {"SE38", 5, ""}, {"SE16", kMax, ""},
                                   {"SE16", 1, ""}}),
              (std::vector<PhdRecord>{{"SE16", kMax, ""}, {"SE38", kMax, ""}}));
}

TEST_F(PhdFileTest, CellsNearTheLargestCountAddUpToIt)
{
    // The first two lines already pass the limit; the third is the limit itself, written with dots
    // and in lower case, and still joins the same name.
    EXPECT_EQ(import("Program|# Steps\nSE38|9223372036854775806\nSE38|5\nse38|9.223.372.036.854.775.807\n"),
              (std::vector<PhdRecord>{{"SE38", std::numeric_limits<std::int64_t>::max(), ""}}));
}

TEST_F(PhdFileTest, ACellBeyondTheRangeIsKeptAtTheLargestCount)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Here the limit is applied to a single cell of 21 digits, before anything is added up.
    EXPECT_EQ(import("Program|# Steps\nZHEAVY|123.456.789.012.345.678.901\nSE38|5\n"),
              (std::vector<PhdRecord>{{"SE38", 5, ""}, {"ZHEAVY", kMax, ""}}));
}

} // namespace
} // namespace zl::abap::cli
