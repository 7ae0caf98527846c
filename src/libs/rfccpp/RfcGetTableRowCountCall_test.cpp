#include "rfccpp/RfcGetTableRowCountCall.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/ContractFixture.h"
#include "rfccpp/testing/R3Text.h"
#include "win/WinTypes.h"

#include <gmock/gmock.h>

#include <climits>
#include <optional>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;
using ::testing::HasSubstr;

namespace {

constexpr const char* kRfcGetTableRowCountCallModule = "/CORVA/RFC_GET_TABLE_ROW_COUNT";

class RowCountTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        ContractFixture::SetUp();
        auto image = landscape.image();
        image.defineTable({L"ZORDERS",
                           true,
                           {{L"MANDT", true, L'C', L"CLNT", 3},
                            {L"ORDERNO", true, L'C', L"CHAR", 10},
                            {L"QTY", false, L'I', L"INT4", 10}}});
        auto writer = image.rowWriter(L"ZORDERS");
        for (const auto& row : {std::vector<std::string>{"100", "A1", "5"}, {"100", "A2", "50"}, {"100", "B1", "7"}})
            writer.add(row);
    }

    // A call for the table as the table reader prepares it.
    std::unique_ptr<RfcGetTableRowCountCall> countCall(const wchar_t* table)
    {
        auto call = std::make_unique<RfcGetTableRowCountCall>(*conn, log.iLogger());
        call->addSelection(L"TABC", L"EQ", table, L" ", L"I");
        return call;
    }
};

} // namespace

TEST_F(RowCountTest, CountsTheSelectedRows)
{
    auto call = countCall(L"ZORDERS");
    call->addKeySelection(L"ORDERNO", L"CP", L"A*", L"", L"I");
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->rowCount, 2);
    EXPECT_EQ(call->tableViewFlag, L"T");
    EXPECT_THAT(landscape.image().callLog().back().params, HasSubstr("DEBUG_MODE=\n"));
}

TEST_F(RowCountTest, DebugFlagOfTheCallerGoesOut)
{
    bool debug = true;
    auto call = countCall(L"ZORDERS");
    call->debugMode = &debug;
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->rowCount, 3);
    EXPECT_THAT(landscape.image().callLog().back().params, HasSubstr("DEBUG_MODE=X"));
}

TEST_F(RowCountTest, ResultCodesOfTheModule)
{
    struct Case {
        const char* label;
        std::optional<const char*> rcode; // scripted RCODE; none: the module's own answer
        const wchar_t* table;
        long result;
        int rowCount;
    };
    const Case cases[] = {
        {"table unknown (9)", std::nullopt, L"ZMISSING", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0},
        {"not countable (25)", "25", L"ZORDERS", 0, -1},
    };
    for (const auto& c : cases) {
        if (c.rcode)
            answer(kRfcGetTableRowCountCallModule, "RCODE", *c.rcode);
        auto call = countCall(c.table);
        EXPECT_EQ(call->call(), c.result) << c.label;
        EXPECT_EQ(call->rowCount, c.rowCount) << c.label;
    }
}

TEST_F(RowCountTest, NoAuthorityForTheTableIsAccessDenied)
{
    restrictTo("S_TABU_NAM", "TABLE", "ZOTHER");
    auto call = countCall(L"ZORDERS");
    EXPECT_EQ(call->call(), E_ACCESSDENIED);
    EXPECT_EQ(call->rowCount, 0);
}

TEST_F(RowCountTest, NothingFoundIsAUserException)
{
    for (const char* rcode : {"3", "10"}) {
        landscape.image().database().exec("DELETE FROM answers");
        answer(kRfcGetTableRowCountCallModule, "RCODE", rcode);
        auto call = countCall(L"ZORDERS");
        try {
            call->call();
            ADD_FAILURE() << rcode;
        } catch (const R3LibUserException& e) {
            EXPECT_STREQ(e.what(), "No objects for your request were found in the R/3 system.") << rcode;
        }
    }
}

TEST_F(RowCountTest, OtherCodesAreInternalErrorsWithTheModulesText)
{
    auto call = countCall(L"ZORDERS");
    call->addKeySelection(L"QTY", L"XX", L"1", L"", L"I");
    try {
        call->call();
        ADD_FAILURE();
    } catch (const R3LibUserException&) {
        ADD_FAILURE() << "not a user exception";
    } catch (const R3LibException& e) {
        const std::string text = e.what();
        EXPECT_THAT(text, ::testing::StartsWith("Invalid selection: "));
        // The text keeps its 73 characters, trailing blanks included.
        EXPECT_THAT(text, ::testing::EndsWith(" - Internal Error Number: 7"));
        EXPECT_EQ(text.size(), 73 + std::string(" - Internal Error Number: 7").size());
    }
}

TEST_F(RowCountTest, MissingTableExceptionsCountAsUnknownTables)
{
    landscape.image().setModule(kRfcGetTableRowCountCallModule, true, "exceptions");
    EXPECT_EQ(countCall(L"ZMISSING")->call(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    for (const char* key : {"NO_ENTRY", "DBSQL_TABLE_UNKNOWN"}) {
        failNext(kRfcGetTableRowCountCallModule, 1, key);
        auto call = countCall(L"ZORDERS");
        EXPECT_EQ(call->call(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << key;
        EXPECT_EQ(call->rowCount, 0) << key;
    }
    failNext(kRfcGetTableRowCountCallModule, 1, "TABLE_LOCKED");
    EXPECT_THAT(r3Text([&] { countCall(L"ZORDERS")->call(); }), HasSubstr("TABLE_LOCKED"));
}

TEST_F(RowCountTest, LostConnectionIsRetried)
{
    failNext(kRfcGetTableRowCountCallModule, 4, "CONNECTION_LOST");
    auto call = countCall(L"ZORDERS");
    EXPECT_EQ(call->call(), 0);
    EXPECT_EQ(call->rowCount, 3);
    EXPECT_EQ(count(kRfcGetTableRowCountCallModule), 2);
}

TEST_F(RowCountTest, MissingModuleFailsOnTheFirstImport)
{
    landscape.image().setModule(kRfcGetTableRowCountCallModule, false);
    RfcGetTableRowCountCall call(conn.get(), log.logger());
    EXPECT_EQ(call.getFunctionHandle(), nullptr);
    EXPECT_THAT(r3Text([&] { call.call(); }), HasSubstr("GenericCall::addImportChars"));
}

TEST(RowCountDigits, ParseLikeTheModuleWritesThem)
{
    EXPECT_EQ(parseRowCount(L"0000001234"), 1234);
    EXPECT_EQ(parseRowCount(L"  42abc   "), 42);
    EXPECT_EQ(parseRowCount(L"          "), 0);
    EXPECT_EQ(parseRowCount(L"x12"), 0);
    EXPECT_EQ(parseRowCount(L"9999999999"), INT_MAX);
}
