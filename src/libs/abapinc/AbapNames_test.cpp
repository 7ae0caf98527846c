/*
 * Checks the name translations with tables of inputs and expected results, including null, empty,
 * overlong and out-of-range ones. The two splitting functions share one signature, so one helper
 * runs both tables and also proves which outputs a failed call leaves alone. Refusals are checked
 * by exception type and exact message text, so rewording a message breaks these tests. The last
 * test covers the exception class itself.
 */
#include "AbapNames.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace zl::abap::work;
using zl::abap::abapinc::makeMethnumName;

namespace {

// Stand-in for a text that must not be touched.
const _bstr_t untouched(L"<untouched>");

// The class name may have at most 30 characters; a longer one would make the unsigned subtraction
// wrap round to an enormous count. Tests with longer names therefore write out their expected
// text.
std::wstring padded(const std::wstring& className, const std::wstring& suffix)
{
    return className + std::wstring(30 - className.size(), L'=') + suffix;
}

// One row serves both splitters. An output the call must not write is expected to still hold the
// `untouched` text.
struct SplitCase {
    const wchar_t* name; // null gives a null _bstr_t
    bool result;
    const wchar_t* ns;   // expected namespace after the call
    const wchar_t* rest; // expected rest (or group) after the call
};

// Runs a name splitter on each case, both outputs preset to `untouched`.
template <std::size_t N>
void checkSplits(bool (*split)(const _bstr_t&, _bstr_t&, _bstr_t&), const SplitCase (&cases)[N])
{
    for (const auto& c : cases) {
        // Names the failing row in the output, since every row runs through the same three
        // expectations.
        SCOPED_TRACE(c.name ? c.name : L"(null)");
        // Fresh presets for each row keep a value written by one case from hiding a missing write
        // in the next.
        _bstr_t ns = untouched, rest = untouched;
        EXPECT_EQ(split(_bstr_t(c.name), ns, rest), c.result);
        EXPECT_EQ(ns, _bstr_t(c.ns));
        EXPECT_EQ(rest, _bstr_t(c.rest));
    }
}

} // namespace

TEST(AbapNames, SplitNamespace)
{
    // The rows fix the edges: only the first closing slash counts, so "/NS/A/B" keeps "A/B" as its
    // rest, and "//X" has the namespace "//". Without a leading slash two characters are enough,
    // while "/NS" fails because its slash is never closed.
    const SplitCase cases[] = {
        {L"/NS/NAME", true, L"/NS/", L"NAME"},
        {L"/CORVA/RFC_GET_TABLE_DATA", true, L"/CORVA/", L"RFC_GET_TABLE_DATA"},
        {L"/NS/", true, L"/NS/", L""},
        {L"/NS/A/B", true, L"/NS/", L"A/B"},
        {L"//X", true, L"//", L"X"},
        {L"ZPROG", true, L"<untouched>", L"ZPROG"},
        {L"AB", true, L"<untouched>", L"AB"},
        {L"/NS", false, L"<untouched>", L"<untouched>"},
        {L"X", false, L"<untouched>", L"<untouched>"},
        {L"/", false, L"<untouched>", L"<untouched>"},
        {L"", false, L"<untouched>", L"<untouched>"},
        {nullptr, false, L"<untouched>", L"<untouched>"},
    };
    checkSplits(splitNamespace, cases);
}

// Callers can tell null from empty with `!`, so the kind of emptiness is part of the contract and
// is checked apart from the table.
TEST(AbapNames, SplitNamespaceGivesAnEmptyNotANullRest)
{
    _bstr_t ns, rest;
    ASSERT_TRUE(splitNamespace(_bstr_t(L"/NS/"), ns, rest));
    EXPECT_FALSE(!rest);
    EXPECT_EQ(rest.length(), 0u);
}

TEST(AbapNames, FunctionGroupFromProgram)
{
    // The "/NS/ZPROG" and "/NS/SAPL" rows return false with the namespace already written, because
    // the split succeeds before the prefix is tested. The lower-case row shows that the prefix is
    // case-sensitive.
    const SplitCase cases[] = {
        // name, result, namespace, group
        {L"SAPLZSD", true, L"<untouched>", L"ZSD"},
        {L"/CORVA/SAPLRFC", true, L"/CORVA/", L"RFC"},
        {L"SAPLX", true, L"<untouched>", L"X"},
        {L"SAPL", false, L"<untouched>", L"<untouched>"},
        {L"ZPROG", false, L"<untouched>", L"<untouched>"},
        {L"SAPMZ", false, L"<untouched>", L"<untouched>"},
        {L"saplzsd", false, L"<untouched>", L"<untouched>"},
        {L"/NS/ZPROG", false, L"/NS/", L"<untouched>"},
        {L"/NS/SAPL", false, L"/NS/", L"<untouched>"},
        {L"/NS", false, L"<untouched>", L"<untouched>"},
        {L"S", false, L"<untouched>", L"<untouched>"},
        {nullptr, false, L"<untouched>", L"<untouched>"},
    };
    checkSplits(functionGroupFromProgram, cases);
}

TEST(AbapNames, ParseClassPoolName)
{
    struct Case {
        std::wstring name;
        ClassPoolName expected;
    };
    // The suffix decides only together with the exact length. Dropping the first character with
    // substr(1) or adding an X keeps a familiar text but shifts the length or the ending. "CM0010"
    // cut this way has the 35 characters of a method include, yet its last five are "M0010", so it
    // is refused. "CM_a1" passes because \w also takes lower-case letters and the underscore,
    // whereas "CM0-A" fails on the hyphen.
    const Case cases[] = {
        {padded(L"ZCL_A", L"CP"), {true, ClassIncludeKind::ClassPool}},
        {padded(L"zcl_lower", L"CP"), {true, ClassIncludeKind::ClassPool}},
        {std::wstring(30, L'x') + L"CP", {true, ClassIncludeKind::ClassPool}},
        {padded(L"ZCL_A", L"CI"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CL"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CO"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CS"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CT"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CU"), {true, ClassIncludeKind::SectionInclude}},
        {padded(L"ZCL_A", L"CCDEF"), {true, ClassIncludeKind::LocalInclude}},
        {padded(L"ZCL_A", L"CCIMP"), {true, ClassIncludeKind::LocalInclude}},
        {padded(L"ZCL_A", L"CCMAC"), {true, ClassIncludeKind::LocalInclude}},
        {padded(L"ZCL_A", L"CCAU"), {true, ClassIncludeKind::TestClassInclude}},
        {padded(L"ZCL_A", L"CM001"), {true, ClassIncludeKind::MethodInclude}},
        {padded(L"ZCL_A", L"CM00A"), {true, ClassIncludeKind::MethodInclude}},
        {padded(L"ZCL_A", L"CMZZZ"), {true, ClassIncludeKind::MethodInclude}},
        {padded(L"ZCL_A", L"CM_a1"), {true, ClassIncludeKind::MethodInclude}},
        // a method-include look-alike that ends in DEF is a local include
        {padded(L"ZCL_A", L"CMDEF"), {true, ClassIncludeKind::LocalInclude}},
        {padded(L"ZCL_A", L"CM0-A"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"cm001"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"CM0010").substr(1), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_CM001", L"XXXXX"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"cp"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"XX"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"CP").substr(1), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"CP") + L"X", {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"CCDEF").substr(1), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"XCAU"), {false, ClassIncludeKind::None}},
        {padded(L"ZCL_A", L"CCAU") + L"X", {false, ClassIncludeKind::None}},
        {L"CP", {false, ClassIncludeKind::None}},
        {L"", {false, ClassIncludeKind::None}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseClassPoolName(_bstr_t(c.name.c_str())), c.expected);
    }
}

// Null is refused while the empty name in the table above simply gives None. The text expected
// here comes from the conversion to std::wstring, the first step of the parser.
TEST(AbapNames, ParseClassPoolNameRefusesNull)
{
    try {
        parseClassPoolName(_bstr_t());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot convert null _bstr_t to std::wstring");
    }
}

TEST(AbapNames, ClassIncludeName)
{
    // One character over the width, the shortest name that comes back unchanged.
    const std::wstring longName(31, L'Z');
    struct Case {
        std::wstring className;
        // Held as int so that rows can carry values outside the enumeration.
        int suffix;
        std::wstring expected; // empty with `throws` set: an exception
        const char* throws = nullptr;
    };
    // Suffix 7 appears with an empty, an overlong and an ordinary name: only the last throws,
    // which fixes the order of the checks. The 30-character row is the longest name that still
    // gets a suffix, with no padding.
    const Case cases[] = {
        {L"ZCL_A", 0, padded(L"ZCL_A", L"CCDEF")},
        {L"ZCL_A", 1, L"ZCL_A" + std::wstring(25, L'=') + L"CCIMP"},
        {L"ZCL_A", 2, padded(L"ZCL_A", L"CCMAC")},
        {std::wstring(30, L'C'), 1, std::wstring(30, L'C') + L"CCIMP"},
        {L"/NS/CL_B", 0, padded(L"/NS/CL_B", L"CCDEF")},
        {L"", 7, L""},
        {longName, 7, longName},
        {longName, 1, longName},
        {L"ZCL_A", 7, L"", "Invalid ExtendedClassTypeValue: 7"},
        {L"ZCL_A", -1, L"", "Invalid ExtendedClassTypeValue: -1"},
        {L"ZCL_A", 3, L"", "Invalid ExtendedClassTypeValue: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.className.size() << " characters, suffix " << c.suffix);
        // The enumeration has int as its fixed underlying type, so casting 7 or -1 to it is well
        // defined.
        const auto suffix = static_cast<ExtendedClassTypeValue>(c.suffix);
        if (!c.throws) {
            EXPECT_EQ(classIncludeName(c.className, suffix), c.expected);
            continue;
        }
        try {
            classIncludeName(c.className, suffix);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.throws);
        }
    }
    // 30 characters for the class and five for "CCIMP", the same length the parser requires of a
    // local include.
    EXPECT_EQ(classIncludeName(L"ZCL_A", ExtendedClassTypeValue::Imp).size(), 35u);
}

TEST(AbapNames, MakeMethnumName)
{
    const std::wstring fortyChars = L"ZCL_A_VERY_LONG_CLASS_NAME_OF_FORTY_CHAR";
    // The row with the cut name relies on this length; a typing slip in the literal stops the test
    // here.
    ASSERT_EQ(fortyChars.size(), 40u);
    struct Case {
        std::wstring className;
        const wchar_t* index; // null: a null _bstr_t
        std::wstring expected;
    };
    // Indexes around each carry show the digits: 35 is "00Z", 36 is "010" and 1296 is "100". The
    // others fix the lenient reading: "\t12abc" stops at the letter and gives 12, "00C", while
    // text without digits, empty text and null all count as 0.
    const Case cases[] = {
        {L"ZCL_A", L"1", L"ZCL_A" + std::wstring(25, L'=') + L"CM001"},
        {L"ZCL_A", L"0", padded(L"ZCL_A", L"CM000")},
        {L"ZCL_A", L"10", padded(L"ZCL_A", L"CM00A")},
        {L"ZCL_A", L"35", padded(L"ZCL_A", L"CM00Z")},
        {L"ZCL_A", L"36", padded(L"ZCL_A", L"CM010")},
        {L"ZCL_A", L"1296", padded(L"ZCL_A", L"CM100")},
        {L"ZCL_A", L"46655", padded(L"ZCL_A", L"CMZZZ")},
        {L"ZCL_A", L"00012", padded(L"ZCL_A", L"CM00C")},
        {L"ZCL_A", L"  +7", padded(L"ZCL_A", L"CM007")},
        {L"ZCL_A", L"\t12abc", padded(L"ZCL_A", L"CM00C")},
        {L"ZCL_A", L"-0", padded(L"ZCL_A", L"CM000")},
        {L"ZCL_A", L"abc", padded(L"ZCL_A", L"CM000")},
        {L"ZCL_A", L"", padded(L"ZCL_A", L"CM000")},
        {L"ZCL_A", nullptr, padded(L"ZCL_A", L"CM000")},
        {std::wstring(30, L'C'), L"2", std::wstring(30, L'C') + L"CM002"},
        {fortyChars, L"2", fortyChars.substr(0, 30) + L"CM002"},
        {L"", L"2", std::wstring(30, L'=') + L"CM002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.className << " / " << (c.index ? c.index : L"(null)"));
        EXPECT_EQ(std::wstring(makeMethnumName(_bstr_t(c.className.c_str()), _bstr_t(c.index)).view()), c.expected);
    }
}

TEST(AbapNames, MakeMethnumNameRefusesIndexesOutOfRange)
{
    // 46656 is the first index needing a fourth digit. " -46655" would fit but for its sign, and
    // the values beyond int are clamped to its limits, which still lie outside the range.
    for (const wchar_t* index : {L"46656", L"-1", L" -46655", L"99999999999", L"-99999999999", L"2147483648"}) {
        SCOPED_TRACE(index);
        try {
            makeMethnumName(_bstr_t(L"ZCL_A"), _bstr_t(index));
            ADD_FAILURE() << "no exception";
        } catch (const WfException& e) {
            // The message carries the index as it was passed, leading blank included, not the
            // number read from it.
            EXPECT_EQ(std::wstring(e.getMessage()),
                      std::wstring(L"convertMethodindxToBase36. Index out of range: ") + index);
            // The exception must report the source file that threw it; this test's own file name
            // does not contain the searched text.
            EXPECT_NE(std::string(e.location().file_name()).find("AbapNames.cpp"), std::string::npos);
        }
    }
}

// Reading the copy through a base reference shows that handlers for the base type get the message
// too. The text is available wide from getMessage and narrow from what.
TEST(AbapNames, WfExceptionIsADynamicExceptionAndCopyable)
{
    const WfException original(L"step failed");
    const WfException copy = original;
    const zl::abap::util::DynamicException& base = copy;
    EXPECT_STREQ(base.getMessage(), L"step failed");
    EXPECT_STREQ(copy.what(), "step failed");
}
