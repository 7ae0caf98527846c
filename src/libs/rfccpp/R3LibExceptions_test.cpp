#include "R3LibExceptions.h"

#include <cwchar>
#include <gtest/gtest.h>
#include <typeindex>
#include <typeinfo>

using namespace zl::abap::rfccpp;

namespace {

RFC_ERROR_INFO errorInfo(int group, const wchar_t* key, const wchar_t* message)
{
    RFC_ERROR_INFO info{};
    info.code = RFC_RC(1);
    info.group = static_cast<RFC_ERROR_GROUP>(group);
    std::wcsncpy(info.key, key, std::size(info.key) - 1);
    std::wcsncpy(info.message, message, std::size(info.message) - 1);
    return info;
}

// The exact class thrown, or typeid(void) when nothing is.
std::type_index thrownClass(RFC_ERROR_INFO info, const wchar_t* where = L"RfcInvoke")
{
    try {
        throwRfcError(RFC_RC(1), where, &info);
    } catch (const R3LibException& e) {
        return typeid(e);
    }
    return typeid(void);
}

} // namespace

TEST(ThrowRfcError, ClassifiesByErrorGroup)
{
    struct Case {
        int group;
        const wchar_t* key;
        const wchar_t* message;
        const wchar_t* where;
        std::type_index expected;
    };
    const Case cases[] = {
        {0, L"", L"", L"RfcInvoke", typeid(void)},
        {1, L"LOCK_ERROR", L"locked", L"RfcInvoke", typeid(R3LibLockException)},
        {1, L"lock_error", L"", L"RfcInvoke", typeid(R3LibUserException)},
        {1, L"LOCK_ERROR_X", L"", L"RfcInvoke", typeid(R3LibUserException)},
        {1, L"NOT_FOUND", L"", L"RfcInvoke", typeid(R3LibUserException)},
        {2, L"", L"Runtime error TIME_OUT has occurred", L"RfcInvoke", typeid(R3LibConnException)},
        {2, L"", L"other", L"waiting for TIME_OUT", typeid(R3LibConnException)},
        {2, L"TIME_OUT", L"", L"RfcInvoke", typeid(R3LibConnException)},
        {2, L"MESSAGE_TYPE_X", L"dump", L"RfcInvoke", typeid(R3LibUserException)},
        {3, L"RFC_ERROR_LOGON_FAILURE", L"Name or password is incorrect", L"RfcOpenConnection",
         typeid(R3LibUserException)},
        {4, L"RFC_ERROR_COMMUNICATION", L"partner not reached", L"RfcOpenConnection", typeid(R3LibConnException)},
        {5, L"RFC_INVALID_PARAMETER", L"", L"RfcGetChars", typeid(R3LibUserException)},
        {6, L"", L"", L"RfcInvoke", typeid(R3LibUserException)},
        {7, L"", L"", L"RfcInvoke", typeid(R3LibUserException)},
        {11, L"", L"", L"RfcInvoke", typeid(R3LibException)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownClass(errorInfo(c.group, c.key, c.message), c.where), c.expected)
            << "group " << c.group;
}

TEST(ThrowRfcError, TextShowsRcAndGroupAsNumbers)
{
    RFC_ERROR_INFO info = errorInfo(4, L"RFC_ERROR_COMMUNICATION", L"partner 'sapqas' not reached");
    try {
        throwRfcError(RFC_RC(1), L"RfcOpenConnection", &info);
        FAIL();
    } catch (const R3LibConnException& e) {
        EXPECT_STREQ(e.getMessage(), L"RFC error. rc='1' group='4' Description='RfcOpenConnection' "
                                     L"Key='RFC_ERROR_COMMUNICATION' Message='partner 'sapqas' not reached'");
        EXPECT_STREQ(e.getDetail(), L"");
        EXPECT_EQ(e.code(), 0);
    }
}

TEST(ThrowRfcError, UnterminatedRecordTextsStopAtTheirBuffers)
{
    RFC_ERROR_INFO info{};
    info.group = COMMUNICATION_FAILURE;
    std::wmemset(info.key, L'K', std::size(info.key));
    std::wmemset(info.message, L'M', std::size(info.message));
    const std::wstring text = formatRfcError(RFC_RC(0), L"x", info);
    EXPECT_NE(text.find(L"Key='" + std::wstring(128, L'K') + L"' Message='"), std::wstring::npos);
    EXPECT_TRUE(text.ends_with(std::wstring(512, L'M') + L"'"));
}

TEST(R3LibExceptions, FixedMessages)
{
    EXPECT_STREQ(R3LibUserException().getMessage(), L"No objects for your request were found in the R/3 system.");
    EXPECT_STREQ(R3LibConnException().what(), "Only SAP Releases 46 and greater are supported.");
    EXPECT_STREQ(R3LibUserException("Gr\xC3\xBC\xC3\x9F" "e").getMessage(), L"Grüße");
}
