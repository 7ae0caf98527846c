/*
 * Checks the way from a configured destination to the list of logon parameters: toRfcConnParams
 * builds the record, and RfcLogonParameters turns it into name and value pairs. The tests pin the
 * order of the pairs, the omission of empty values and the refusal of a repeated name. They start
 * from destination(), or from a bare list where the conversion does not matter.
 */
#include "rfccpp/RfcConnParams.h"
#include "rfccpp/RfcLogonParameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;
using namespace std::chrono_literals;

namespace {

zl::abap::config::DecryptedRfc destination()
{
    zl::abap::config::DecryptedRfc rfc;
    rfc.name = "QAS_100";
    rfc.hostname = "sapqas";
    rfc.sysnr = "00";
    rfc.client = "100";
    rfc.language = "DE";
    rfc.username = "TESTER";
    // The umlaut shows whether the text conversion handles characters outside ASCII.
    rfc.password = "pässwort";
    return rfc;
}

std::vector<std::wstring> names(const RfcLogonParameters& list)
{
    std::vector<std::wstring> result;
    for (unsigned i = 0; i < list.size(); ++i)
        result.emplace_back(list.data()[i].name);
    return result;
}

TEST(ToRfcConnParams, CopiesTheDestinationAndAlwaysSetsUnicode)
{
    auto rfc = destination();
    const RfcConnParams p = toRfcConnParams(rfc);
    EXPECT_EQ(p.name, L"QAS_100");
    EXPECT_EQ(p.ashost, L"sapqas");
    EXPECT_EQ(p.sysnr, L"00");
    EXPECT_EQ(p.client, L"100");
    EXPECT_EQ(p.lang, L"DE");
    EXPECT_EQ(p.user, L"TESTER");
    EXPECT_EQ(p.passwd, L"pässwort");
    EXPECT_EQ(p.unicode, L"true");
    EXPECT_EQ(p.router, L"");
    EXPECT_FALSE(p.maxRetries);
    EXPECT_FALSE(p.pause);

    rfc.router = "/H/router/S/3299/H/";
    // A configured 0 must arrive as a present 0: an absent value would leave the connection's
    // default of 10 retries in place.
    rfc.maxretries = 0;
    rfc.retrieswait = 7s;
    const RfcConnParams q = toRfcConnParams(rfc);
    EXPECT_EQ(q.router, L"/H/router/S/3299/H/");
    EXPECT_EQ(q.maxRetries, 0);
    EXPECT_EQ(q.pause, 7s);
}

TEST(RfcLogonParameters, ListsTheLogonInOrderWithTheRouterLast)
{
    auto p = toRfcConnParams(destination());
    p.router = L"/H/router/H/";
    const auto list = RfcLogonParameters::of(p);
    EXPECT_THAT(names(list), ::testing::ElementsAre(L"ashost", L"sysnr", L"client", L"user", L"lang", L"passwd",
                                                  L"SAPROUTER"));
    // passwd is the sixth pair and the router the seventh, hence the indexes 5 and 6.
    EXPECT_EQ(std::wstring(list.data()[5].value), L"pässwort");
    EXPECT_EQ(std::wstring(list.data()[6].value), L"/H/router/H/");
}

TEST(RfcLogonParameters, LeavesOutAnEmptyLanguageAndRouter)
{
    auto rfc = destination();
    rfc.language = "";
    rfc.router = "";
    const auto list = RfcLogonParameters::of(toRfcConnParams(rfc));
    EXPECT_THAT(names(list), ::testing::ElementsAre(L"ashost", L"sysnr", L"client", L"user", L"passwd"));

    RfcLogonParameters nullValue;
    nullValue.add(L"lang", _bstr_t());
    EXPECT_EQ(nullValue.size(), 0u);
}

TEST(RfcLogonParameters, RefusesANameGivenTwice)
{
    RfcLogonParameters list;
    list.add(L"ashost", L"sapqas");
    try {
        // Names are compared without regard to case, so ASHOST counts as ashost given again.
        list.add(L"ASHOST", L"other");
        FAIL() << "second ashost taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "name already set");
    }
    // The refused call must leave the list as it was, with the first value.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::wstring(list.data()[0].value), L"sapqas");
}

} // namespace
