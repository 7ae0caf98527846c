/*
 * Checks what a handler gets out of the agent's exceptions: the UTF-8 and wide texts, the
 * location, the code, and the base types that catch them. Most are built directly rather than
 * thrown, since the location is fixed on construction. Where the line matters, it is compared with
 * __LINE__ taken just before.
 */
#include "AgentExceptions.h"
#include "ILogger.h"

#include <gtest/gtest.h>
#include <memory>
#include <spdlog/logger.h>
#include <string>

using namespace zl::abap::util;

TEST(AgentExceptions, WhatIsUtf8AndLocationIsTheThrow)
{
    // The exception has to be built on the very next line; a line put between the two breaks the
    // comparison.
    const int line = __LINE__ + 1;
    AgentException e(std::wstring_view{L"Grüße"});
    // The literal is split because a hex escape takes all the hex digits that follow it, and the
    // letter e is one.
    EXPECT_STREQ(e.what(), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(e.location().line(), static_cast<unsigned>(line));
    EXPECT_NE(std::string(e.location().file_name()).find("AgentExceptions_test.cpp"), std::string::npos);
}

TEST(AgentExceptions, DescribeException)
{
    const int line = __LINE__ + 1;
    const AgentException e(std::string("boom"));
    EXPECT_EQ(describeException(e), fmt::format("Exception: boom.\nThrown at {}:{}", e.location().file_name(), line));
}

TEST(AgentExceptions, DynamicExceptionConstructors)
{
    const DynamicException fromNullBstr{_bstr_t()};
    EXPECT_STREQ(fromNullBstr.what(), "");
    EXPECT_STREQ(fromNullBstr.getMessage(), L"");
    EXPECT_STREQ(fromNullBstr.getDetail(), L"");
    EXPECT_EQ(fromNullBstr.code(), 0);

    const DynamicException fromNarrow{"caf\xC3\xA9"};
    EXPECT_STREQ(fromNarrow.what(), "caf\xC3\xA9");
    EXPECT_STREQ(fromNarrow.getMessage(), L"café");

    // The length 9 (4 + 1 + 4) carries the NUL into the string; without it the literal would be
    // cut before the constructor saw it. Both texts then read as head.
    const DynamicException withNul{std::wstring(L"head\0tail", 9)};
    EXPECT_STREQ(withNul.what(), "head");
    EXPECT_EQ(std::wstring(withNul.getMessage()), L"head");

    const DynamicException fromWide{L"wide"};
    EXPECT_STREQ(fromWide.what(), "wide");
    EXPECT_STREQ(fromWide.getDetail(), L"");
}

TEST(AgentExceptions, CopiesShareTextsAndOutliveTheOriginal)
{
    std::unique_ptr<DynamicException> copy;
    {
        TableException original(L"table failed");
        original.setCode(42);
        // Copies into the base type, which drops the TableException part; texts and code survive
        // because they live in DynamicException.
        copy = std::make_unique<DynamicException>(original);
        EXPECT_EQ(copy->getMessage(), original.getMessage()) << "message shared, not copied";
    }
    EXPECT_STREQ(copy->getMessage(), L"table failed");
    EXPECT_STREQ(copy->what(), "table failed");
    EXPECT_STREQ(copy->getDetail(), L"");
    EXPECT_EQ(copy->code(), 42);
}

TEST(AgentExceptions, MessagelessExceptionsReportTheirOwnConstructor)
{
    const ILoggerLowMemoryException lowLogger;
    EXPECT_STREQ(lowLogger.what(), "");
    EXPECT_STREQ(lowLogger.getMessage(), L"");
    // These constructors take no location, so the file is the library's source, not this test.
    EXPECT_NE(std::string(lowLogger.location().file_name()).find("libs/util/ILogger"), std::string::npos);

    const LowMemoryException low;
    EXPECT_STREQ(low.what(), "");
    EXPECT_NE(std::string(low.location().file_name()).find("libs/util/AgentExceptions"), std::string::npos);

    const int line = __LINE__ + 1;
    const LowMemoryException escaped("Out of memory in TableImpl.escapeSingleQuotes");
    EXPECT_STREQ(escaped.what(), "Out of memory in TableImpl.escapeSingleQuotes");
    EXPECT_EQ(escaped.location().line(), static_cast<unsigned>(line));
}

TEST(AgentExceptions, FamilyTree)
{
    EXPECT_THROW(throw FileUtilException(std::string("x")), DynamicException);
    EXPECT_THROW(throw zl::abap::srvutil::SrvException(L"x"), AgentException);
    EXPECT_THROW(throw Win32Exception(L"x"), DynamicException);
    EXPECT_THROW(throw ILoggerNoMemoryException(L"BstrFastMap::init. No more memory!"), DynamicException);
    EXPECT_THROW(throw LowMemoryException(), AgentException);
    EXPECT_STREQ(ILoggerAbortException().what(), "Execution aborted");
}
