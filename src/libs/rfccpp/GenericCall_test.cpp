#include "rfccpp/GenericCall.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/R3Text.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/TestLandscape.h"
#include "util/TextConversion.h"
#include "util/testing/CapturedLog.h"
#include "win/WinTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;
using namespace std::chrono_literals;
using zl::abap::testing::CapturedLog;
using zl::abap::testing::qasParams;
using zl::platform::sapsim::Fault;
using zl::platform::sapsim::TestLandscape;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Waits = std::vector<std::chrono::seconds>;

namespace {

const wchar_t* const kModule = L"Z_ZL_CALL_TEST";

// Records the retry count each attempt sees.
class RecordingCall : public GenericCall {
public:
    using GenericCall::GenericCall;
    long callInTry() override
    {
        attempts.push_back(retryCount);
        return GenericCall::callInTry();
    }
    std::vector<int> attempts;
};

Fault fault(int group, const char* key, const char* message, std::int64_t callNo = 0, std::int64_t times = 1)
{
    return {"Z_ZL_CALL_TEST", callNo, times, "error", group, key, message, 0};
}

class GenericCallTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    CapturedLog log;
    Waits waits;
    std::unique_ptr<RfcConn> conn;

    void SetUp() override
    {
        landscape.image().setModule("Z_ZL_CALL_TEST", true);
        connect();
    }

    static RfcConnParams params(std::optional<int> maxRetries, std::optional<std::chrono::seconds> pause)
    {
        RfcConnParams p = qasParams();
        p.maxRetries = maxRetries;
        p.pause = pause;
        return p;
    }

    // A new connection, logged on.
    void connect(std::optional<int> maxRetries = std::nullopt, std::optional<std::chrono::seconds> pause = {})
    {
        conn = std::make_unique<RfcConn>(log.logger());
        conn->setSleeper([this](std::chrono::milliseconds d) { waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d)); });
        conn->setConnectionParams(params(maxRetries, pause));
    }

    std::unique_ptr<RecordingCall> makeCall(const wchar_t* name = kModule)
    {
        auto call = std::make_unique<RecordingCall>(conn.get(), log.logger());
        call->setFunctionName(name, true);
        return call;
    }

    std::int64_t count(const std::string& what) const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = ?1");
        query.bind(1, what);
        return query.step() ? query.integer(0) : 0;
    }

    // The selection rows as the module received them: "<table> <SELNAME>|<KIND>|...|<HIGH>|", blanks trimmed.
    static std::vector<std::string> receivedSelections(GenericCall& call)
    {
        std::vector<std::string> rows;
        RfcCallTable* echo = call.getRfcCallTable(L"ET_SELECTIONS");
        for (unsigned i = 0; i < echo->getRowCount(); ++i) {
            echo->moveTo(i);
            std::string row = zl::abap::util::toUtf8(echo->getCharField(L"ROW"));
            std::string compact;
            for (std::size_t pos = 0; pos < row.size();) {
                const std::size_t bar = row.find('|', pos);
                std::string field = row.substr(pos, bar - pos);
                field.erase(field.find_last_not_of(' ') + 1);
                compact += field + "|";
                pos = bar + 1;
            }
            rows.push_back(zl::abap::util::toUtf8(echo->getCharField(L"TABNAME")) + " " + compact);
        }
        return rows;
    }

    static int structureInt(GenericCall& call, const wchar_t* structure, const wchar_t* field)
    {
        RFC_STRUCTURE_HANDLE handle = nullptr;
        RFC_INT value = -1;
        EXPECT_EQ(RfcGetStructure(call.getFunctionHandle(), structure, &handle, nullptr), RFC_OK);
        EXPECT_EQ(RfcGetInt(handle, field, &value, nullptr), RFC_OK);
        return value;
    }
};

} // namespace

TEST_F(GenericCallTest, NullConnectionIsRefused)
{
    EXPECT_EQ(r3Text([&] { GenericCall(nullptr, log.logger()); }), "RfcCallbase: null pRfcConn");
}

TEST_F(GenericCallTest, ImportsReachTheModuleAndExportsComeBackAtFullLength)
{
    auto call = makeCall();
    call->addImportChars(L"IV_TEXT", L"AB");
    call->addImportNum(L"IV_NUM", 42);
    call->addImportInt(L"IV_INT", 3);
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(call->getExportChars(L"EV_TEXT"), L"AB        ");
    EXPECT_EQ(call->getExportChars(L"EV_NUM"), L"0000000042");
    EXPECT_EQ(call->getExportInt(L"EV_INT"), 6);
    EXPECT_THAT(call->attempts, ElementsAre(0));

    RfcCallTable* rows = call->getRfcCallTable(L"ET_ROWS");
    ASSERT_EQ(rows->getRowCount(), 3u);
    rows->moveTo(1);
    EXPECT_EQ(rows->getCharField(L"LINE"), L"ROW 2");
    EXPECT_EQ(rows->getNumCharField(L"DIGITS"), 14);
    EXPECT_EQ(rows->getIntField(L"NUMBER"), 2);
    const unsigned char* raw = rows->getByteField(L"RAW", 4);
    EXPECT_THAT(std::vector<unsigned char>(raw, raw + 4), ElementsAre(2, 0xAB, 0, 0xFF));
    EXPECT_THAT(rows->fieldNames(), ElementsAre(L"LINE", L"NUMBER", L"DIGITS", L"RAW"));
    EXPECT_THAT(rows->fieldTypes(), ElementsAre(RFCTYPE_CHAR, RFCTYPE_INT, RFCTYPE_NUM, RFCTYPE_BYTE));
    EXPECT_THROW(rows->moveTo(3), R3LibException);
    EXPECT_THROW(rows->getByteField(L"RAW", RfcCallTable::kRowBufferSize + 1), R3LibException);
    // An unknown field is entered with length 0 and the SDK's failure is thrown.
    EXPECT_THAT(r3Text([&] { rows->getCharField(L"NOPE"); }), HasSubstr("Description='RfcGetChars'"));
    EXPECT_EQ(rows->fieldLength(L"NOPE"), 0u);
}

TEST_F(GenericCallTest, NullImportAndBlankFieldsStayInitial)
{
    auto call = makeCall();
    call->addImportChars(L"IV_TEXT", nullptr);
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(call->getExportChars(L"EV_TEXT"), L"          ");
    EXPECT_THAT(landscape.image().callLog().back().params, ::testing::Not(HasSubstr("IV_TEXT")));

    RfcCallTable* echo = call->getRfcCallTable(L"ET_ROWS");
    echo->appendRow();
    echo->setRowField(L"LINE", L"   ");
    echo->moveTo(0);
    const _bstr_t blank = echo->getCharField(L"LINE");
    EXPECT_FALSE(!blank);
    EXPECT_EQ(blank.length(), 0u);
    EXPECT_THROW(call->addImportChars(L"NO_SUCH", L"x"), R3LibException);
    EXPECT_THAT(r3Text([&] { call->getExportInt(L"NO_SUCH"); }), HasSubstr("GenericCall::getExportInt"));
}

TEST_F(GenericCallTest, ParameterNamesMatchExactly)
{
    auto call = makeCall();
    EXPECT_TRUE(call->paramExists(L"IV_TEXT"));
    EXPECT_TRUE(call->paramExists(L"FILTER_TAB"));
    EXPECT_FALSE(call->paramExists(L"iv_text"));
    EXPECT_FALSE(call->paramExists(L"IV_TEX"));
}

TEST_F(GenericCallTest, TableWrappersAreKeptPerHandleAndRenewedByRefresh)
{
    auto call = makeCall();
    RfcCallTable* first = call->getRfcCallTable(L"SELECTION_TAB");
    EXPECT_EQ(call->getRfcCallTable(L"SELECTION_TAB"), first);
    const RFC_TABLE_HANDLE firstHandle = first->tableHandle();
    call->addImportChars(L"IV_TEXT", L"OLD");
    call->addSelection(L"OBJECT", L"EQ", L"PROG", L"", L"I");

    call->refreshFunction();
    ASSERT_NE(call->getFunctionHandle(), nullptr);
    RfcCallTable* renewed = call->getRfcCallTable(L"SELECTION_TAB");
    EXPECT_EQ(renewed->getRowCount(), 0u);
    EXPECT_NE(renewed->tableHandle(), firstHandle);
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(call->getExportChars(L"EV_TEXT"), L"          ");
    EXPECT_THAT(receivedSelections(*call), ::testing::IsEmpty());

    EXPECT_THAT(r3Text([&] { call->getRfcCallTable(L"NO_TAB"); }),
                HasSubstr("Description='getRfcCallTable. not in: Z_ZL_CALL_TEST'"));
}

TEST_F(GenericCallTest, SettingTheFunctionAgainStartsFromFreshTables)
{
    auto call = makeCall();
    call->addSelection(L"OBJECT", L"EQ", L"PROG", L"", L"I");
    call->setFunctionName(kModule, false);
    call->addSelection(L"OBJECT", L"EQ", L"CLAS", L"", L"I");
    ASSERT_EQ(call->call(), 0);
    EXPECT_THAT(receivedSelections(*call), ElementsAre("SELECTION_TAB OBJECT|S|I|EQ|CLAS||"));
}

TEST_F(GenericCallTest, SelectionRowsGoOutWithObjectKeysForEqualityOnly)
{
    auto call = makeCall();
    call->addSelection(L"DYNP", L"EQ", L"SAPMV45A 101", L"", L"I");
    call->addSelection(L"DYNP", L"BT", L"SAPMV45A 1", L"SAPMV45A 9", L"I");
    call->addKeySelection(L"METH", L"EQ", L"CL_X", _bstr_t(), L"E");
    call->addSelection(Select(L"TABC", L"CP", L"Z*", L"", L"I", L"R"));
    call->addSelection(Select(L"AQQU", L"EQ", L"Q G", L"", L"I", L""));
    ASSERT_EQ(call->call(), 0);
    const std::string dynpKey = "SAPMV45A" + std::string(32, ' ') + "0101";
    EXPECT_THAT(receivedSelections(*call),
                ElementsAre("SELECTION_TAB DYNP|S|I|EQ|" + dynpKey + "||",
                            "SELECTION_TAB DYNP|S|I|BT|SAPMV45A 1|SAPMV45A 9|",
                            "SELECTION_TAB TABC|S|I|CP|Z*||",
                            "SELECTION_TAB AQQU|S|I|EQ|Q" + std::string(11, ' ') + "G||",
                            "KEY_SELECTION_TAB METH|S|E|EQ|CL_X||"));
}

TEST_F(GenericCallTest, DumpSelectionsListsEveryFieldAtItsLength)
{
    auto call = makeCall();
    EXPECT_EQ(call->dumpSelections(), L"");
    call->addSelection(L"OBJECT", L"EQ", L"PROG", L"", L"I");
    call->addKeySelection(L"N", L"BT", L"A", L"B", L"E");
    auto row = [](const std::wstring& name, const wchar_t* sign, const wchar_t* option, const std::wstring& low,
                  const std::wstring& high) {
        auto pad = [](std::wstring s, std::size_t n) { return s.append(n - s.size(), L' '); };
        return L" " + pad(name, 8) + L" S " + sign + L" " + option + L" " + pad(low, 45) + L" " + pad(high, 45);
    };
    EXPECT_EQ(std::wstring(call->dumpSelections().view()), L"====Selection Tab: |" + row(L"OBJECT", L"I", L"EQ", L"PROG", L"") +
                                          L"====Key Selection Tab: |" + row(L"N", L"E", L"BT", L"A", L"B"));

    // A function without the three tables dumps nothing.
    auto info = makeCall(L"RFC_SYSTEM_INFO");
    EXPECT_EQ(info->dumpSelections(), L"");
}

TEST_F(GenericCallTest, StoredStructureIsSetAgainAfterARefresh)
{
    auto call = makeCall();
    call->fetchBytes(L"IS_DATA"); // nothing stored yet: nothing set
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(structureInt(*call, L"ES_DATA", L"COUNTER"), 1);
    call->storeBytes(L"ES_DATA");
    call->refreshFunction();
    call->fetchBytes(L"IS_DATA");
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(structureInt(*call, L"ES_DATA", L"COUNTER"), 2);
    call->storeBytes(L"ES_DATA"); // replaces the first copy
    call->refreshFunction();
    call->fetchBytes(L"IS_DATA");
    ASSERT_EQ(call->call(), 0);
    EXPECT_EQ(structureInt(*call, L"ES_DATA", L"COUNTER"), 3);
    EXPECT_THAT(r3Text([&] { call->storeBytes(L"NO_SUCH"); }), HasSubstr("GenericCall::storeBytes"));
}

TEST_F(GenericCallTest, ModuleMissingFromTheImageReturnsFailWithoutReachingSap)
{
    landscape.image().setModule("Z_ZL_CALL_TEST", false);
    auto call = makeCall();
    EXPECT_EQ(call->getFunctionHandle(), nullptr);
    EXPECT_EQ(call->call(), E_FAIL);
    EXPECT_EQ(count("Z_ZL_CALL_TEST"), 0);
    EXPECT_THAT(log.lines("error"), ::testing::IsEmpty());
    // Without the probe the missing description is an RFC error.
    RecordingCall unprobed(conn.get(), log.logger());
    EXPECT_THROW(unprobed.setFunctionName(L"Z_ZL_NOT_THERE", false), R3LibException);
}

TEST_F(GenericCallTest, AbapExceptionPassesThroughWithItsKey)
{
    landscape.image().addFault(fault(1, "NOT_AUTHORIZED", "No authorization for table"));
    auto call = makeCall();
    try {
        call->call();
        FAIL() << "no exception";
    } catch (const R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Key='NOT_AUTHORIZED'"));
        EXPECT_THAT(e.what(), HasSubstr("Description='RfcCallReceiveAug. RfcInvoke ABAP Exception'"));
    }
    EXPECT_THAT(call->attempts, ElementsAre(0));
    EXPECT_TRUE(waits.empty());
}

TEST_F(GenericCallTest, TimeOutOnceIsRetriedAfterAReconnect)
{
    landscape.image().addFault(fault(2, "TIME_OUT", "Runtime error TIME_OUT has occurred", 1));
    auto call = makeCall();
    const auto logonsBefore = count("@LOGON");
    EXPECT_EQ(call->call(), 0);
    EXPECT_THAT(call->attempts, ElementsAre(0, 1));
    EXPECT_THAT(waits, ElementsAre(1s));
    EXPECT_EQ(count("@LOGON") - logonsBefore, 1);
    const auto warnings = log.lines("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "CONN CLOSED or TIME_OUT. maxRetries=10 Pause=1s retries=1 Z_ZL_CALL_TEST ");
    EXPECT_THAT(warnings[1], StartsWith("Exception: RFC error. rc='3' group='2'"));
    EXPECT_THAT(warnings[1], HasSubstr("TIME_OUT"));
}

TEST_F(GenericCallTest, LostConnectionsBecomeAUserFailureWithTheSameText)
{
    connect(2, 3s);
    landscape.image().addFault(fault(4, "RFC_ERROR_COMMUNICATION", "partner not reached", 0, 100));
    auto call = makeCall();
    std::string lastConnText;
    try {
        call->call();
        FAIL() << "no exception";
    } catch (const R3LibUserException& e) {
        lastConnText = e.what();
    }
    EXPECT_EQ(lastConnText, "RFC error. rc='1' group='4' Description='RfcCallReceiveAug. RfcInvoke Connection failure' "
                            "Key='RFC_ERROR_COMMUNICATION' Message='partner not reached'");
    EXPECT_THAT(call->attempts, ElementsAre(0, 1, 2));
    EXPECT_THAT(waits, ElementsAre(3s, 3s));
    EXPECT_EQ(count("Z_ZL_CALL_TEST"), 3);
}

TEST_F(GenericCallTest, LockErrorsBackOffDoublingUpToAMinute)
{
    landscape.image().addFault(fault(1, "LOCK_ERROR", "Table locked", 0, 100));
    auto call = makeCall();
    EXPECT_THROW(call->call(), R3LibLockException);
    EXPECT_THAT(waits, ElementsAre(1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s));
    EXPECT_EQ(call->attempts.size(), 11u);
    const auto warnings = log.lines("warning");
    ASSERT_EQ(warnings.size(), 30u);
    EXPECT_EQ(warnings[0], "LOCK_ERROR (ABAP data locked). maxRetries=10 Pause=1s retries=1 Z_ZL_CALL_TEST ");
    EXPECT_THAT(warnings[1], StartsWith("Exception: RFC error."));
    EXPECT_EQ(warnings[2], "Retrying in 00:00:01...");
    EXPECT_EQ(warnings[29], "Retrying in 00:01:00...");
    EXPECT_EQ(count("@LOGON"), 1); // the connection stays open
}

TEST_F(GenericCallTest, LockPauseCountsEveryFailedAttempt)
{
    struct Case {
        std::chrono::seconds pause;
        Waits expected;
    };
    for (const Case& c : {Case{1s, {1s, 1s, 4s}}, Case{20s, {20s, 20s, 60s}}}) {
        waits.clear();
        landscape.image().resetCalls();
        connect(10, c.pause);
        landscape.image().addFault(fault(4, "RFC_ERROR_COMMUNICATION", "lost", 1));
        landscape.image().addFault(fault(4, "RFC_ERROR_COMMUNICATION", "lost", 2));
        landscape.image().addFault(fault(1, "LOCK_ERROR", "locked", 3));
        auto call = makeCall();
        EXPECT_EQ(call->call(), 0);
        EXPECT_THAT(call->attempts, ElementsAre(0, 1, 2, 3));
        EXPECT_EQ(waits, c.expected);
    }
}

TEST_F(GenericCallTest, NoRetriesWithLimitZero)
{
    connect(0);
    landscape.image().addFault(fault(2, "TIME_OUT", "TIME_OUT", 1));
    landscape.image().addFault(fault(1, "LOCK_ERROR", "locked", 2));
    auto call = makeCall();
    EXPECT_THROW(call->call(), R3LibUserException);
    EXPECT_THROW(call->call(), R3LibLockException);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(count("Z_ZL_CALL_TEST"), 2);
}

TEST_F(GenericCallTest, NegativeLimitReturnsFailWithoutAnAttempt)
{
    conn->setConnectionParams(params(-1, std::nullopt)); // keeps the open connection
    auto call = makeCall();
    EXPECT_EQ(call->call(), E_FAIL);
    EXPECT_TRUE(call->attempts.empty());
    EXPECT_EQ(count("Z_ZL_CALL_TEST"), 0);
}

TEST_F(GenericCallTest, RetryOnceAllowsTwoAttempts)
{
    conn->retryOnce = true;
    landscape.image().addFault(fault(1, "LOCK_ERROR", "locked", 0, 100));
    auto call = makeCall();
    EXPECT_THROW(call->call(), R3LibLockException);
    EXPECT_THAT(call->attempts, ElementsAre(0, 1));
    EXPECT_THAT(waits, ElementsAre(1s));
}

TEST(RfcCallBaseLockPause, DoublesFromThePauseAndStopsAtAMinute)
{
    struct Case {
        int attempt;
        std::chrono::seconds pause, expected;
    };
    for (const Case& c : {Case{0, 1s, 1s}, Case{5, 1s, 32s}, Case{6, 1s, 60s}, Case{1000, 1s, 60s}, Case{2, 20s, 60s},
                          Case{1, 5s, 10s}, Case{0, 90s, 60s}, Case{40, 0s, 0s}})
        EXPECT_EQ(RfcCallBase::lockPause(c.attempt, c.pause), c.expected) << c.attempt << " " << c.pause.count();
}

TEST_F(GenericCallTest, OverlongFunctionNameEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto call = std::make_unique<RecordingCall>(conn.get(), log.logger());
    EXPECT_DEATH(call->setFunctionName(L"Z_ZL_CALL_TEST_WITH_A_NAME_TOO_LONG", false), "");
}

TEST_F(GenericCallTest, InvokeFailuresNameTheirReturnCode)
{
    struct Case {
        const char* label;
        Fault scripted;
        std::string text;
    };
    const Case cases[] = {
        {"runtime error", fault(2, "SYNTAX_ERROR", "Syntax error in program"),
         "RFC error. rc='3' group='2' Description='RfcCallReceiveAug. RfcInvoke SYSTEM_FAILURE' "
         "Key='SYNTAX_ERROR' Message='Syntax error in program'"},
        {"ABAP message", {"Z_ZL_CALL_TEST", 0, 1, "message", 0, "ZMSG001", "Document 4711 is locked", 0},
         "RFC error. rc='4' group='2' Description='RfcCallReceiveAug. RfcInvoke ABAP Message' "
         "Key='ZMSG001' Message='Document 4711 is locked'"},
    };
    for (const auto& c : cases) {
        landscape.image().addFault(c.scripted);
        auto call = makeCall();
        try {
            call->invoke();
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const R3LibException& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.label;
        }
    }

    // A handle the SDK no longer knows (closed behind the connection's back).
    auto call = makeCall();
    RFC_ERROR_INFO ignored{};
    RfcCloseConnection(conn->connectionHandle(), &ignored);
    try {
        call->invoke();
        ADD_FAILURE() << "no exception for a closed handle";
    } catch (const R3LibException& e) {
        EXPECT_THAT(e.what(), StartsWith("RFC error. rc='13' group='5' Description='RfcCallReceiveAug. RfcInvoke "
                                         "Invalid connection handle' Key='RFC_INVALID_HANDLE'"));
    }
}
