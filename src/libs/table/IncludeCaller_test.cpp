// Classification of the using includes of WBCROSSGT rows.
#include "IncludeCaller.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace zl::abap::table;

namespace {

// The name padded with '=' to the 30 characters of a class or program part, then the suffix.
std::wstring padded(const std::wstring& name, const std::wstring& suffix, wchar_t fill = L'=')
{
    return name + std::wstring(30 - name.size(), fill) + suffix;
}

struct IncludeCase {
    std::wstring include;
    std::optional<IncludeCaller> expected; // nothing: the row is not copied
};

IncludeCaller same(const wchar_t* type, const std::wstring& include)
{
    return {type, include};
}

TEST(ClassifyIncludeTest, FollowsTheRulesInTheirOrder)
{
    const IncludeCase cases[] = {
        // method includes, class pools, enhancements
        {padded(L"ZCL_X", L"CM001"), same(L"METH", padded(L"ZCL_X", L"CM001"))},
        {padded(L"ZCL_X", L"CP"), IncludeCaller{L"CLAS", L"ZCL_X"}},
        {padded(L"/ABC/CL_X", L"CP"), IncludeCaller{L"CLAS", L"/ABC/CL_X"}},
        {padded(L"ZENH", L"E"), IncludeCaller{L"ENHO", L"ZENH"}},
        {padded(L"/ABC/ENH", L"E"), IncludeCaller{L"ENHO", L"/ABC/ENH"}},
        // function groups
        {L"LZGRPU01", same(L"FUNC", L"LZGRPU01")},
        {L"LZGRPF01", same(L"INCL", L"LZGRPF01")},
        {L"LZGRPTOP", same(L"INCL", L"LZGRPTOP")},
        {L"LZGRPUXX", same(L"PROG", L"LZGRPUXX")},
        {L"LZGRPU0X", same(L"PROG", L"LZGRPU0X")},
        {L"LZGU01", same(L"PROG", L"LZGU01")},
        {L"/ABC/LZGRPU01", same(L"FUNC", L"/ABC/LZGRPU01")},
        {L"/ABC/LZGRPF01", same(L"INCL", L"/ABC/LZGRPF01")},
        {L"SAPLZGRP", same(L"PROG", L"SAPLZGRP")},
        // the function-group rule runs after the class rules
        {padded(L"LCL_X", L"CM001"), same(L"INCL", padded(L"LCL_X", L"CM001"))},
        {padded(L"LCL_X", L"CP"), IncludeCaller{L"INCL", L"LCL_X"}},
        {padded(L"LCL_X", L"CU"), same(L"INCL", padded(L"LCL_X", L"CU"))},
        {padded(L"/ABC/LCL_X", L"CP"), IncludeCaller{L"INCL", L"/ABC/LCL_X"}},
        // ... and keeps a name beginning with L from being an enhancement
        {padded(L"LENH", L"E"), same(L"INCL", padded(L"LENH", L"E"))},
        // interface pools are not copied, other long includes are
        {padded(L"ZIF_X", L"IU"), std::nullopt},
        {padded(L"ZIF_X", L"IP"), std::nullopt},
        {padded(L"ZIF_X", L"IT"), std::nullopt},
        {padded(L"ZIF_X", L"IUIT"), std::nullopt},
        {padded(L"ZIF_X", L"CU"), same(L"PROG", padded(L"ZIF_X", L"CU"))},
        {std::wstring(40, L'Z'), same(L"PROG", std::wstring(40, L'Z'))},
        {L"ZPROG_IU", same(L"PROG", L"ZPROG_IU")},
        // trimming of the padded name part
        {padded(L"ZCL_Y  ", L"CP"), IncludeCaller{L"CLAS", L"ZCL_Y"}},
        {padded(L"Z", L"CP"), IncludeCaller{L"CLAS", L"Z"}},
        {padded(L"", L"CP"), IncludeCaller{L"CLAS", L"="}},
        {padded(L"", L"E", L' '), IncludeCaller{L"ENHO", L" "}},
        // too short or without a name behind the namespace
        {L"", same(L"PROG", L"")},
        {L"L", same(L"PROG", L"L")},
        {L"/ABCDEF/L", same(L"PROG", L"/ABCDEF/L")},
        {L"/ABCDE/LU", same(L"PROG", L"/ABCDE/LU")},
        {L"/ABCD/LX1", same(L"INCL", L"/ABCD/LX1")},
        {L"/ABCDEF/", same(L"PROG", L"/ABCDEF/")},
        {L"/LZGRPU01", same(L"PROG", L"/LZGRPU01")},
        {L"/" + padded(L"LENH", L"E").substr(1), IncludeCaller{L"ENHO", L"/ENH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.include.begin(), c.include.end()));
        EXPECT_EQ(classifyInclude(_bstr_t(c.include.c_str())), c.expected);
    }
}

TEST(ClassifyIncludeTest, NullIncludeCountsAsEmpty)
{
    EXPECT_EQ(classifyInclude(_bstr_t()), same(L"PROG", L""));
}

} // namespace
