/*
 * Checks the splitting of entry ids and the letter tables against hand-made ids. The entryId
 * helper of the fixture builds ids with a name, a task type and optionally a job name; plain
 * strings stand for ids that are too short to carry a letter.
 */
#include "rfcdata/St03ReaderEntryId.h"

#include "rfcdata/testing/St03Fixture.h"
#include "util/TextConversion.h"

#include <gtest/gtest.h>

using namespace zl::abap::rfcdata;
using zl::abap::rfcdata::test::entryId;
using zl::abap::util::fromUtf8;
using zl::abap::util::toBstr;
using zl::abap::util::toUtf8;

namespace {

struct EntryCase {
    std::string id;
    std::string name;
    wchar_t letter;
};

TEST(ParseEntryId, SplitsNameAndTaskType)
{
    // The name has 14 characters, so 16 "=" pad it to 30 and "CP" fills positions 31 and 32.
    // "CL_SHORT==CP" below lacks that padding and therefore stays a program.
    const std::string classPool = std::string("CL_SALES_ORDER").append(16, '=') + "CP";
    const std::vector<EntryCase> cases{
        // up to 72 characters: the whole id, no letter
        {std::string(72, 'X'), std::string(72, 'X'), 0},
        {"SE38", "SE38", 0},
        {"", "", 0},
        // transaction: the first 20 characters, trailing blanks removed
        {entryId("VA01", 'T'), "VA01", L'T'},
        {entryId(std::string(20, 'T') + "MORE", 'T'), std::string(20, 'T'), L'T'},
        // program; with a job name from index 40 a background job
        {entryId("SAPMV45A", 'R'), "SAPMV45A", L'R'},
        {entryId("  ZREPORT", 'R', "NIGHTLY RUN  "), "ZREPORT|NIGHTLY RUN", L'B'},
        {entryId("ZREPORT", 'R', " NIGHTLY RUN"), "ZREPORT", L'R'},
        {entryId(std::string(40, 'P'), 'R', "J"), std::string(40, 'P') + "|J", L'B'},
        // a class pool names its class
        {entryId(classPool, 'R'), "CL_SALES_ORDER", L'C'},
        {entryId(std::string(30, 'Z') + "CP", 'W'), std::string(30, 'Z'), L'C'},
        {entryId(std::string(30, '=') + "CP", 'R'), "", L'C'},
        {entryId("CL_SHORT==CP", 'R'), "CL_SHORT==CP", L'R'},
        // other letters: the 72 characters of the name area
        {entryId("ZBSP_APP", 'W'), "ZBSP_APP", L'W'},
        {entryId(std::string(72, 'N'), 'S'), std::string(72, 'N'), L'S'},
        {entryId("WHATEVER", 'x'), "WHATEVER", L'x'},
        // a generated name is none
        {entryId("{4F2A-GUID}", 'Y'), "", 0},
        {entryId("{JOB", 'R', "JOBNAME"), "{JOB|JOBNAME", L'B'},
        // ids longer than the SAP field are read in their fixed fields only
        {entryId("VA01", 'T') + std::string(200, 'Q'), "VA01", L'T'},
        {entryId("ZPROG", 'R') + "TAIL", "ZPROG", L'R'},
    };
    for (const auto& c : cases) {
        const ParsedEntryId parsed = parseEntryId(toBstr(c.id));
        // The id is added to the message because all cases share this loop, and a failure would
        // otherwise not tell which one broke.
        EXPECT_EQ(toUtf8(parsed.name), c.name) << c.id;
        EXPECT_EQ(parsed.letter, c.letter) << c.id;
    }
}

// Comparing converted text may not tell a null _bstr_t from an empty one, so the pointer is tested
// directly. The first id takes the "{" branch, the second has a name area that is empty after
// trimming.
TEST(ParseEntryId, NamesAreNeverNull)
{
    EXPECT_TRUE(!!parseEntryId(toBstr(entryId("{X", 'Y'))).name);
    EXPECT_TRUE(!!parseEntryId(toBstr(entryId("", 'T'))).name);
}

TEST(EntryTypes, KnownLettersAndObjectTypes)
{
    // 'F' is the one known letter whose object type is "OTHR", so that type alone does not show
    // that a letter is unknown.
    const std::vector<std::pair<wchar_t, std::string>> known{
        {L'T', "TCOD"}, {L'R', "PROG"}, {L'F', "OTHR"}, {L'W', "WAPA"}, {L'Y', "WDYN"},
        {L'S', "SPRX"}, {L'C', "CLAS"}, {L'B', "BKGJ"}, {L'O', "IWSV"}, {L'G', "G4BA"}};
    for (const auto& [letter, type] : known) {
        EXPECT_TRUE(isKnownEntryType(letter)) << static_cast<char>(letter);
        EXPECT_EQ(toUtf8(entryObjectType(letter)), type) << static_cast<char>(letter);
    }
    // Lower-case 't' is in the list because matching is case-sensitive, and '\0' because
    // parseEntryId returns it for ids without a letter.
    for (const wchar_t letter : {L'\0', L'X', L't', L' ', L'D'}) {
        EXPECT_FALSE(isKnownEntryType(letter)) << static_cast<int>(letter);
        EXPECT_EQ(toUtf8(entryObjectType(letter)), "OTHR");
    }
}

} // namespace
