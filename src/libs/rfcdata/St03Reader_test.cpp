/*
 * Runs the reader against a simulated SAP system and compares the records, counters, log lines and
 * recorded calls. The parameterised suite stores one month of mixed rows and repeats each test for
 * two variants of the module; the other suites store only what a single failure or limit needs.
 * The fixture's readMonth performs the read, and records flattens a result set into
 * "type|name|account|period|count" texts, so the order of the passes is checked along with the
 * values.
 */
#include "rfcdata/St03Reader.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/Criteria.h"
#include "rfcdata/testing/St03Fixture.h"

#include <gmock/gmock.h>

using namespace zl::abap::rfcdata;
using namespace zl::abap::rfcdata::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace rfccpp = zl::abap::rfccpp;

namespace {

constexpr const char* kMarch = "20240301";

// One month of every kind of record, over a repository the web rows resolve against.
class St03ReaderTest : public St03Fixture, public ::testing::WithParamInterface<std::string> {
protected:
    std::string st03Variant() override { return GetParam(); }
    // The empty variant name stands for the full module; the other variant offers neither the RFC
    // table nor the selection table.
    bool declaresRfcTable() const { return GetParam().empty(); }

    void SetUp() override
    {
        St03Fixture::SetUp();
        // A skip inside the base SetUp only leaves that function, so this one has to stop by
        // itself before it stores anything.
        if (IsSkipped())
            return;
        // Each row is an entry id, an account and a count. Of the ten rows three fail the filters:
        // the "{" name, the short id without a letter, and the unknown letter 'X'. Seven are
        // accepted, and "ZAPP=GEN" is then dropped, which leaves six records.
        storeMonth(L"APPLICATION_STATISTIC", kMarch,
                   {{entryId("VA01", 'T'), "ALICE", "5"},
                    {entryId("SAPMV45A", 'R'), "BOB", "3"},
                    {entryId("ZREPORT", 'R', "NIGHTLY RUN"), "BATCH", "1"},
                    {entryId(std::string("CL_FOO").append(24, '=') + "CP", 'R'), "BOB", "2"},
                    {entryId("{4F2A-GUID}", 'Y'), "ALICE", "9"},
                    {"SHORT_ENTRY", "ALICE", "9"},
                    {entryId("ZAPP=GEN", 'W'), "ALICE", "4"},
                    {entryId("ZBSP_APP", 'W'), "ALICE", "6"},
                    {entryId("SOMETHING", 'X'), "ALICE", "9"},
                    {entryId("Z_OTHER", 'F'), "CAROL", "8"}});
        // The empty transaction name is filtered out, so three of the four rows are accepted;
        // without the "=" name two records remain.
        storeMonth(L"USER_STATISTIC", kMarch,
                   {{entryId("VA01", 'T'), "ALICE", "5"},
                    {entryId("SE38", 'T'), "CAROL", "2"},
                    {entryId("ZAPP=GEN", 'W'), "ALICE", "4"},
                    {entryId("", 'T'), "ALICE", "1"}});
        // In this table the counter comes before the account. The row without a function name must
        // not be counted.
        storeMonth(L"RFC_SERVER_STATISTIC", kMarch, {{"RFC_READ_TABLE", "7", "ALICE"}, {"", "1", "BOB"}});
        // Each row is an entry id, a counter, an account and a path. Seven of the eight rows lead
        // to an application and "/nothing/here" to none. The two ZBSP_APP rows share one sum, so
        // the seven rows make six application records.
        storeMonth(L"WEB_STATISTIC", kMarch,
                   {{"ZBSP_APP T", "4", "ALICE", "/sap/bc/bsp/sap/zbsp_app/main.htm"},
                    {"ZBSP_APP T", "6", "BOB", "/sap/bc/bsp/sap/zbsp_app/main.htm"},
                    {"FIORI_ENTRY", "1", "ALICE", "/sap/bc/ui5_ui5/apps/F0842.app"},
                    {"SRT_ENTRY", "2", "BOB", "/sap/bc/srt/xip/sap/zcustomer/100/getcustomer"},
                    {"{" + std::string(72, 'A'), "3", "ALICE", "/sap/bc/webdynpro/sap/z_wd_comp"},
                    {"ODATA_ENTRY", "5", "ALICE", "/sap/opu/odata/sap/ZSALES_SRV/Orders"},
                    {"ODATA4_ENTRY", "1", "BOB", "/sap/opu/odata4/sap/zgroup/srvd/sap/zsrv/0001/Entity"},
                    {"NOTHING", "9", "BOB", "/nothing/here"}});
        // The repository side of the web rows: the names and mappings that the resolvers look up.
        // The Fiori id F0842 leads to ZFIN_AP, and the operation GetCustomer is found in upper
        // case at the end of its path.
        addRows(L"O2APPL", {{"ZBSP_APP", "A"}, {"ZFIN_AP", "A"}});
        storeFiori({{"F0842", "ZFIN_AP"}});
        addRows(L"SPROXREG", {{"CLAS", "ZCL_CUSTOMER_PROXY", "", "", "", "GetCustomer"}});
        addRows(L"WDY_COMPONENT", {{"Z_WD_COMP", "A"}});
        addRows(L"TADIR", {{"R3TR", "G4BA", "ZGROUP"}, {"R3TR", "PROG", "ZGROUP_NOT"}});
    }
};

TEST_P(St03ReaderTest, AMonthOfTheImageBecomesApplicationAndUserRecords)
{
    auto reader = readMonth(L"20240301");

    // Passes in order: application, web, RFC (where declared), user.
    std::vector<std::string> application{"TCOD|VA01|ALICE||5",   "PROG|SAPMV45A|BOB||3",
                                         "BKGJ|ZREPORT|NIGHTLY RUN|BATCH||1", "CLAS|CL_FOO|BOB||2",
                                         "WAPA|ZBSP_APP|ALICE||6", "OTHR|Z_OTHER|CAROL||8",
                                         // one web record per name, with the summed counters
                                         "WAPA|ZBSP_APP|||10",    "WAPA|ZFIN_AP|||1",
                                         "SPRX|GETCUSTOMER|||2",  "WDYN|Z_WD_COMP|||3",
                                         "IWSV|ZSALES_SRV|||5",   "G4BA|ZGROUP|||1"};
    // The web pass runs before the user pass, so these records come ahead of the transactions
    // appended below.
    std::vector<std::string> user{"WAPA|ZBSP_APP|ALICE|20240301|4",  "WAPA|ZBSP_APP|BOB|20240301|6",
                                  "WAPA|ZFIN_AP|ALICE|20240301|1",   "SPRX|GETCUSTOMER|BOB|20240301|2",
                                  "WDYN|Z_WD_COMP|ALICE|20240301|3", "IWSV|ZSALES_SRV|ALICE|20240301|5",
                                  "G4BA|ZGROUP|BOB|20240301|1"};
    if (declaresRfcTable()) {
        // Inserted between the web and the user records, where the RFC pass runs; the application
        // record has neither account nor period.
        application.push_back("FUNC|RFC_READ_TABLE|||7");
        user.push_back("FUNC|RFC_READ_TABLE|ALICE|20240301|7");
    }
    user.insert(user.end(), {"TCOD|VA01|ALICE|20240301|5", "TCOD|SE38|CAROL|20240301|2"});
    EXPECT_THAT(records(reader->applicationResults), ::testing::ElementsAreArray(application));
    EXPECT_THAT(records(reader->userResults), ::testing::ElementsAreArray(user));

    const int rfc = declaresRfcTable() ? 1 : 0;
    const auto& app = reader->applicationResults;
    // The web pass adds to wapaCount whatever the type, so its six records give 6, while wdynCount
    // and iwsvCount stay 0 despite the WDYN and IWSV records. The BSP row of the application table
    // is in no counter.
    EXPECT_EQ(std::vector<int>({app.tcodCount, app.progCount, app.rfcCount, app.wapaCount, app.wdynCount,
                                app.clasCount, app.iwsvCount, app.bkgjCount, app.othersCount}),
              std::vector<int>({1, 1, rfc, 6, 0, 1, 0, 1, 0}));
    const auto& users = reader->userResults;
    // Seven accepted web rows count here, against six on the application side, because user
    // records are not summed.
    EXPECT_EQ(std::vector<int>({users.tcodCount, users.rfcCount, users.wapaCount}), std::vector<int>({2, rfc, 7}));

    // "Process App" counts the generated BSP name it drops.
    EXPECT_TRUE(log.contains("debug|Process App 7"));
    EXPECT_TRUE(log.contains("debug|Process Web App 7"));
    EXPECT_TRUE(log.contains("debug|Process Web User 6"));
    // Counted before the generated BSP name is dropped, like "Process App".
    EXPECT_TRUE(log.contains("debug|Process User 3"));
    EXPECT_EQ(log.contains("debug|Process Rfc App 1"), declaresRfcTable());
    EXPECT_TRUE(log.contains("debug|Attempting to get ST03 data for: M 20240301"));
    EXPECT_TRUE(log.contains("debug|ST03 data read summary. TCOD 1. PROG 1. RFC " + std::to_string(rfc) +
                             ". WAPA 6. WDYN 0. CLAS 1. Others 0"));
}

TEST_P(St03ReaderTest, TypeQueriesTravelInTheSelectionTableWhereTheModuleHasOne)
{
    // Two including patterns: SAPM* hits the program SAPMV45A and VA* the transaction VA01, while
    // ZREPORT and SE38 match neither.
    auto selections = zl::abap::testing::listOf({{L"PROG", L"CP", L"SAPM*", L"", L"I"}, {L"TCOD", L"CP", L"VA*", L"", L"I"}});
    auto reader = readMonth(L"20240301", &selections);

    const auto call = calls(kSt03Module).at(0);
    if (declaresRfcTable()) {
        EXPECT_THAT(call.params, HasSubstr("SELECTION_TAB[0]: SELNAME=PROG KIND=S SIGN=I OPTION=CP LOW=SAPM*"));
        EXPECT_THAT(call.params, HasSubstr("SELECTION_TAB[1]: SELNAME=TCOD KIND=S SIGN=I OPTION=CP LOW=VA*"));
        // The system leaves out the programs and transactions the queries name.
        EXPECT_THAT(records(reader->userResults), ::testing::Not(::testing::Contains("TCOD|VA01|ALICE|20240301|5")));
        EXPECT_THAT(records(reader->userResults), ::testing::Contains("TCOD|SE38|CAROL|20240301|2"));
        EXPECT_THAT(records(reader->applicationResults), ::testing::Contains("BKGJ|ZREPORT|NIGHTLY RUN|BATCH||1"));
        EXPECT_THAT(records(reader->applicationResults), ::testing::Not(::testing::Contains("PROG|SAPMV45A|BOB||3")));
    } else {
        // The reader asks whether the parameter exists before it fills it, so this variant gets
        // the call without selections and returns SE38 unfiltered.
        EXPECT_THAT(call.params, ::testing::Not(HasSubstr("SELECTION_TAB")));
        EXPECT_THAT(records(reader->userResults), ::testing::Contains("TCOD|SE38|CAROL|20240301|2"));
    }
    EXPECT_THAT(call.params, HasSubstr("PERIODTYPE=M"));
    EXPECT_THAT(call.params, HasSubstr("HOSTID=TOTAL"));
    EXPECT_THAT(call.params, HasSubstr("STARTDATE=20240301"));
}

TEST_P(St03ReaderTest, AMonthWithoutStatisticsIsAnEmptyMonth)
{
    // SetUp stores March only, so April has no statistics.
    auto reader = readMonth(L"20240401");
    EXPECT_EQ(reader->applicationResults.size(), 0u);
    EXPECT_EQ(reader->userResults.size(), 0u);
    // One call is enough: the missing statistics are an answer, not a failure to be retried.
    EXPECT_EQ(calls(kSt03Module).size(), 1u);
    // No table was read, so no resolver asked the system anything.
    EXPECT_EQ(tableReads("O2APPL"), 0u);
    EXPECT_FALSE(log.contains("Raw appstats count"));
    const std::string zeros = "ST03 data read summary. TCOD 0. PROG 0. RFC 0. WAPA 0. WDYN 0. CLAS 0. Others 0";
    const std::string text = log.text();
    EXPECT_NE(text.find(zeros), text.rfind(zeros)); // once per result set
    EXPECT_TRUE(log.contains("---------- Finished St03Reader::ReadData()"));
}

TEST_P(St03ReaderTest, ResolverCachesServeEveryMonthOfOneRefresh)
{
    // Adds February next to the March rows from SetUp, so that both months need the BSP and the
    // proxy resolver.
    storeMonth(L"WEB_STATISTIC", "20240201",
               {{"ZBSP_APP T", "1", "ALICE", "/sap/bc/bsp/sap/zbsp_app/main.htm"},
                {"SRT_ENTRY", "2", "BOB", "/sap/bc/srt/xip/sap/zcustomer/100/getcustomer"}});
    readMonth(L"20240201");
    readMonth(L"20240301");
    // Two months but one read per table: the loaded data belongs to the resolvers, which live
    // longer than a single read.
    for (const char* table : {"O2APPL", "SPROXREG", "WDY_COMPONENT", "TADIR"})
        EXPECT_EQ(tableReads(table), 1u) << table;
    EXPECT_EQ(callsOf(kFioriModule), 1u);
}

// GoogleTest accepts no empty test name, and the parameter of the first variant is an empty
// string, so the names are spelled out.
INSTANTIATE_TEST_SUITE_P(ModuleVariants, St03ReaderTest, ::testing::Values("", "without_selection"),
                         [](const auto& info) { return info.param.empty() ? "Default" : "WithoutSelection"; });

class St03ReaderFailures : public St03Fixture {};

TEST_F(St03ReaderFailures, ACommunicationFailureOnEveryRetryReachesTheCaller)
{
    storeMonth(L"APPLICATION_STATISTIC", kMarch, {{entryId("VA01", 'T'), "ALICE", "5"}});
    // The fault stays in place for the retries too, so none of them can succeed.
    landscape.image().addFault({kSt03Module, 0, 100, "error", 4, "COMMUNICATION_FAILURE", "connection reset", 0});
    EXPECT_THROW(readMonth(L"20240301"), rfccpp::R3LibUserException);
    // More than one recorded call shows that the failure was retried before it was thrown.
    EXPECT_GT(calls(kSt03Module).size(), 1u);
    EXPECT_TRUE(log.contains("ST03 data call failed"));
}

TEST_F(St03ReaderFailures, AUserWithoutStatisticsAuthorisationIsRefused)
{
    storeMonth(L"APPLICATION_STATISTIC", kMarch, {{entryId("VA01", 'T'), "ALICE", "5"}});
    auto granted = sapsim::TestLandscape::callingRights();
    // First only the rights for calling are granted, so the call reaches the module and is refused
    // there.
    landscape.restrict(sapsim::TestLandscape::kUser, granted);
    try {
        readMonth(L"20240301");
        FAIL() << "no exception";
    } catch (const rfccpp::R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("NO_AUTHORITY"));
    }
    EXPECT_EQ(calls(kSt03Module).at(0).result, "NO_AUTHORITY");

    // With the further rights the same read succeeds, which shows that the refusal came from the
    // authorisations and not from the stored data.
    granted.push_back({"S_TOOLS_EX", {{"AUTH", {"S_TOOLS_EX_A"}}}});
    granted.push_back(sapsim::everyValueOf("S_TABU_NAM"));
    landscape.restrict(sapsim::TestLandscape::kUser, granted);
    EXPECT_EQ(records(readMonth(L"20240301")->applicationResults), std::vector<std::string>{"TCOD|VA01|ALICE||5"});
}

TEST_F(St03ReaderFailures, AMissingModuleFailsAtTheFirstParameter)
{
    landscape.image().setModule(kSt03Module, false);
    EXPECT_THROW(readMonth(L"20240301"), rfccpp::R3LibException);
    // The exception comes before any call is recorded, so the module's absence is noticed while
    // the call is being prepared.
    EXPECT_THAT(calls(kSt03Module), IsEmpty());
}

TEST_F(St03ReaderFailures, OnlyTheAddOnSourceIsRead)
{
    for (const auto source :
         {St03ReaderSource::RFCSourcePre700, St03ReaderSource::RFCSourcePost700, St03ReaderSource::CachedUsage}) {
        try {
            readMonth(L"20240301", nullptr, source);
            ADD_FAILURE() << "no exception";
        } catch (const St03ReaderException& e) {
            // Both the narrow and the wide text of the exception are compared.
            EXPECT_STREQ(e.what(), "Bad source");
            EXPECT_STREQ(e.getMessage(), L"Bad source");
        }
    }
    // None of the three sources may have led to a call of the module.
    EXPECT_THAT(calls(kSt03Module), IsEmpty());
}

TEST(St03SourceNames, EveryValueHasItsName)
{
    // The values 7 and -1 lie outside the enumeration and test the fallback name.
    const std::vector<std::pair<int, std::wstring>> cases{{0, L"PHDSource"},   {1, L"RFCSourcePre700"},
                                                          {2, L"RFCSourcePost700"}, {3, L"CachedUsage"},
                                                          {7, L"UnknownSource"},   {-1, L"UnknownSource"}};
    for (const auto& [value, name] : cases)
        EXPECT_EQ(sourceTypeName(value), name) << value;
}

} // namespace

namespace {

class St03WebSums : public St03Fixture {};

TEST_F(St03WebSums, ASumBeyondTheCountsRangeStaysAtItsLargestValue)
{
    addRows(L"O2APPL", {{"ZBSP_APP", "A"}});
    // The paths are empty, so the application can only come from the entry id. Both rows name
    // ZBSP_APP, and their sum of 2147483652 is 5 above the largest 32-bit count.
    storeMonth(L"WEB_STATISTIC", kMarch,
               {{"ZBSP_APP T", "2147483647", "ALICE", ""}, {"ZBSP_APP T", "5", "BOB", ""}});
    auto reader = readMonth(L"20240301");
    EXPECT_EQ(records(reader->applicationResults), std::vector<std::string>{"WAPA|ZBSP_APP|||2147483647"});
    // The limit concerns the sum alone; each user keeps a separate record.
    EXPECT_EQ(reader->userResults.size(), 2u);
}

} // namespace
