// The SAP table against the simulated SAP system.
#include "table/testing/DSR3TableTestSupport.h"

#include "IResumeData.h"
#include "ValueChunks.h"
#include "rfccpp/Select.h"
#include "srvutil/testing/TablesToIgnoreFile.h"
#include "util/AgentExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fmt/format.h>
#include <set>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;
namespace fs = std::filesystem;
namespace zltest = zl::abap::testing;

namespace {

using sapsim::DictField;
using sapsim::TableDefinition;

// bigRows() uses the row index divided by 5000 as an index into kGroups, so this count must not
// pass 5 groups times 5000 rows; a larger table needs more group letters first.
constexpr int kBigRows = 25000;
const char* const kGroups[] = {"A", "B", "C", "D", "E"};

// Two key fields; each first-key group holds 5,000 rows, more than a batch.
TableDefinition bigTable()
{
    return {L"ZZL_BIG", false,
            {DictField{L"K1", true, L'C', L"CHAR", 2}, DictField{L"K2", true, L'N', L"NUMC", 6},
             DictField{L"VAL", false, L'C', L"CHAR", 10}}};
}

// Rows come out in ascending key order, which lets a test compare a read with them directly. Row
// 12345, for example, falls into group 12345 / 5000 = 2 and becomes "C", "002345", "V12345".
std::vector<std::vector<std::string>> bigRows()
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kBigRows; ++i)
        rows.push_back({kGroups[i / 5000], fmt::format("{:06}", i % 5000), fmt::format("V{}", i)});
    return rows;
}

// Joins the first two columns with "|", the form in which readAll returns a row when asked for K1
// and K2, so both lists can be compared as they are.
std::vector<std::wstring> keysOf(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::wstring> keys;
    for (const auto& row : rows)
        keys.push_back(util::fromUtf8(row[0] + "|" + row[1]));
    return keys;
}

// One key field of 40 characters.
TableDefinition objectTable()
{
    return {L"ZZL_OBJ", false, {DictField{L"NAME", true, L'C', L"CHAR", 40}, DictField{L"TXT", false, L'C', L"CHAR", 10}}};
}

// "OBJ" and 37 digits fill the 40 characters of NAME exactly. The zero padding makes text order
// equal number order, which the LE selection and the expected row lists rely on.
std::string objectName(int i) { return fmt::format("OBJ{:037}", i); }

// Turns a failure into its text so that a test can compare it whole. A call that succeeds gives
// "no exception", which matches no expected text, and an exception of another type passes through
// and fails the test.
template <typename Call> std::string failureOf(Call call)
{
    try {
        call();
    } catch (const util::AgentException& e) {
        return e.what();
    }
    return "no exception";
}

// Counts matches that don't overlap, since the search goes on behind each hit. The part must not
// be empty, or the position would not advance.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class DSR3TableTest : public SapTableTest {
protected:
    fs::path ignoreDir() const { return privateDir() / "TablesToIgnore"; }
};

TEST_F(DSR3TableTest, LargeTableReadInSmallPacketsGivesEveryRowOnceInKeyOrder)
{
    const auto rows = bigRows();
    define(bigTable(), rows);
    auto sap = table(L"ZZL_BIG");
    // Set before the open, because the batch size of 500 checked below is worked out from it
    // during the read.
    sap->readOptions().packetSizeKiB = 32; // 32 KiB of 64-byte rows: 500 rows a batch
    // Declared after the table so that it is destroyed first: the record set keeps a pointer to
    // the table and clears the table's in-use state.
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);

    EXPECT_EQ(readAll(*sap, {L"K1", L"K2"}), keysOf(rows));
    EXPECT_EQ(sap->getBatchRows(), 500);
    EXPECT_FALSE(fs::exists(ignoreDir())) << "no tables-to-ignore file is created";

    const auto dataCalls = batches();
    // 25000 rows at 500 a batch need at least 50 calls. The bound is open upwards because calls at
    // the group ends may add to that.
    ASSERT_GE(dataCalls.size(), 50u);
    EXPECT_NE(dataCalls.front().params.find("CALL_FLAG=F"), std::string::npos) << dataCalls.front().params;
    EXPECT_EQ(dataCalls.front().whereLines.find("K2"), std::string::npos) << "the first batch has no resume criteria";
    bool fixedFirstKey = false;
    bool pastExhaustedGroup = false;
    for (const auto& call : dataCalls) {
        // Both conditions must stand in the same call: K1 held at C while K2 continues from the
        // last row read. Found in two different calls, they would prove nothing about resuming
        // inside a group.
        fixedFirstKey |= call.whereLines.find("K1 EQ 'C'") != std::string::npos &&
                         call.whereLines.find("K2 GE '") != std::string::npos;
        pastExhaustedGroup |= call.whereLines.find("K1 GT 'D'") != std::string::npos;
    }
    EXPECT_TRUE(fixedFirstKey) << "a batch inside group C continues by K2";
    EXPECT_TRUE(pastExhaustedGroup) << "after group D the next batch moves past it";
}

// A limit given to one open is stored in the table, and a later open with limit 0 leaves it in
// place. The second read therefore also ends after A|000000, although the table holds 25000 rows.
TEST_F(DSR3TableTest, RowLimitOneIsKeptForTheNextRead)
{
    define(bigTable(), bigRows());
    auto sap = table(L"ZZL_BIG");
    {
        // The inner block ends the first record set before a second one is attached to the same
        // table.
        IRecSet recordSet(sap.get());
        sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 1);
        EXPECT_EQ(readAll(*sap, {L"K1", L"K2"}), std::vector<std::wstring>{L"A|000000"});
    }
    EXPECT_EQ(sap->getMaxRows(), 1);
    // The pointer is kept across the second open to show that the field list isn't rebuilt, so
    // handles that callers hold stay valid.
    IField* const firstHandle = sap->getIField(L"K2");
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_EQ(readAll(*sap, {L"K1", L"K2"}), std::vector<std::wstring>{L"A|000000"});
    EXPECT_EQ(sap->getIField(L"K2"), firstHandle) << "the field list is built once";
    // The log covers both reads, so the row limit must have reached the system as the batch size
    // each time, not just have been applied to rows already fetched.
    for (const auto& call : batches())
        EXPECT_NE(call.params.find("BATCH_SIZE=0000000001"), std::string::npos) << call.params;
}

// The DATA2 module is used when two things come together: a column list was given and the system
// has the module. Either one alone leaves the read on the ordinary data module.
TEST_F(DSR3TableTest, ColumnListIsReadThroughData2WhenTheSystemHasIt)
{
    define(bigTable(), {{"A", "000001", "X"}});
    struct Case {
        bool columns;
        bool data2Installed;
        const char* module;
    };
    // The connection keeps a module it has found, so the system gains DATA2 only after the first case.
    for (const Case& c : {Case{true, false, kTableData}, Case{false, true, kTableData},
                          Case{true, true, "/CORVA/RFC_GET_TABLE_DATA2"}}) {
        landscape.image().setModule("/CORVA/RFC_GET_TABLE_DATA2", c.data2Installed);
        // Empties the call log so that the search below can't find a call of the previous case.
        resetCalls();
        auto sap = table(L"ZZL_BIG");
        // VAL alone is requested, yet K1 and K2 are read back below as well: the key fields come
        // with a column subset.
        if (c.columns)
            sap->addColumn(L"VAL");
        IRecSet recordSet(sap.get());
        sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
        EXPECT_EQ(readAll(*sap, {L"K1", L"K2", L"VAL"}), std::vector<std::wstring>{L"A|000001|X"}) << c.module;
        bool read = false;
        // Module and table name are checked on the same call, since the log also holds calls that
        // don't read this table's data.
        for (const auto& call : landscape.image().callLog())
            read |= call.module == c.module && call.params.find("TABLE_NAME=ZZL_BIG") != std::string::npos;
        EXPECT_TRUE(read) << c.module;
    }
}

// Read as empty, a refused table would pass for one without rows; every way of
// reading it fails with the text naming it, the column subset through DATA2 too.
TEST_F(DSR3TableTest, ATableTheUserMayNotDisplayFailsEveryReadNamingIt)
{
    define(bigTable(), {{"A", "000001", "X"}});
    // Starts from the rights that calling needs and adds display of ZOTHER alone. The calls
    // themselves still work, and what fails is the display check for ZZL_BIG.
    auto rights = sapsim::TestLandscape::callingRights();
    rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {"ZOTHER"}}}});
    landscape.restrict(sapsim::TestLandscape::kUser, rights);
    const std::string refused = "Error 14 - Authorization failure while reading table ZZL_BIG";
    // The return type is spelled out so that the text is copied while the exception still exists;
    // a deduced const char* would point into a destroyed object. Just the refusal type is caught,
    // so a different failure can't pass for a refusal.
    const auto deniedText = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const ReadDeniedException& e) {
            return e.what();
        }
        return "no refusal";
    };
    for (const bool columns : {false, true}) {
        SCOPED_TRACE(columns ? "column subset" : "whole rows");
        auto sap = table(L"ZZL_BIG");
        if (columns)
            sap->addColumn(L"VAL");
        // One record set serves all three ways of reading, so a refused open must also leave table
        // and record set fit for the next attempt.
        IRecSet recordSet(sap.get());
        EXPECT_EQ(deniedText([&] { sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0); }), refused);
        IResumeData resume;
        EXPECT_EQ(deniedText([&] { sap->OpenForReadResume(&recordSet, &resume); }), refused);
        RecordingProc proc(*sap, {L"K1"}, log.logger);
        EXPECT_EQ(deniedText([&] { sap->readTableWithProc(&proc, nullptr, nullptr, nullptr, nullptr); }), refused);
        EXPECT_TRUE(proc.rows.empty());
    }
}

// An ignored table opens without an error and is at its end at once. Its row count is 0, unlike
// the -1 of an unknown table, and neither data nor a count is requested from the system, although
// 25000 rows are there.
TEST_F(DSR3TableTest, TableOnTheIgnoreListReadsAsEmpty)
{
    define(bigTable(), bigRows());
    // The list is written under a lower-case name while the destination is upper case, so the
    // lookup must not depend on case.
    zltest::writeTablesToIgnore(L"qas_100", {L"ZZL_BIG"}, log.logger.get()); // the destination is QAS_100
    auto sap = table(L"ZZL_BIG");
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_TRUE(sap->isEof());
    EXPECT_TRUE(sap->isIgnored());
    EXPECT_EQ(sap->getRowCount(false), 0);
    EXPECT_TRUE(batches().empty());
    EXPECT_TRUE(calls("/CORVA/RFC_GET_TABLE_ROW_COUNT").empty());
    EXPECT_TRUE(log.contains("info|Table to ignore: ZZL_BIG"));

    // Collects the directory's file names to show that the read used the list already there and
    // didn't create a second one under the upper-case name.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(ignoreDir()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"qas_100.db"});
}

// A list that exists but names a different table must not affect this one; the flag and the log
// text both stay unset.
TEST_F(DSR3TableTest, TableNotOnTheIgnoreListIsRead)
{
    define(bigTable(), {{"A", "000001", "X"}});
    zltest::writeTablesToIgnore(L"QAS_100", {L"ZZL_OTHER"}, log.logger.get());
    auto sap = table(L"ZZL_BIG");
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_EQ(readAll(*sap, {L"K1", L"K2", L"VAL"}), std::vector<std::wstring>{L"A|000001|X"});
    EXPECT_FALSE(sap->isIgnored());
    EXPECT_FALSE(log.contains("Table to ignore"));
}

TEST_F(DSR3TableTest, FieldAccessOnTheCurrentRow)
{
    // Six fields, so the valid indexes are 0 to 5, and the index checks below use -1 and 6 as the
    // nearest values outside. The first row holds blank and empty texts, the second a leading
    // blank that must survive.
    define({L"ZZL_FIELDS",
            false,
            {DictField{L"KEY", true, L'C', L"CHAR", 4}, DictField{L"FLAG", false, L'C', L"CHAR", 1},
             DictField{L"TXT", false, L'C', L"CHAR", 10}, DictField{L"NUM", false, L'N', L"NUMC", 5},
             DictField{L"CNT", false, L'I', L"INT4", 10}, DictField{L"NOTE", false, L'C', L"VARC", 5}}},
           {{"K001", " ", "", "00042", "-17", " "}, {"K002", "X", " lead", "00000", "0", "N"}});
    auto sap = table(L"ZZL_FIELDS");
    EXPECT_FALSE(sap->hasField(L"KEY")) << "no metadata before the first read";
    EXPECT_FALSE(sap->isKeyField(0));
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);

    EXPECT_EQ(sap->getFieldValue(L"NOTE"), _bstr_t(L"")) << "SAP's one blank of an empty character field";
    EXPECT_EQ(sap->getFieldValue(L"FLAG"), _bstr_t(L""));
    EXPECT_EQ(sap->getFieldValue(L"TXT"), _bstr_t(L""));
    EXPECT_EQ(sap->getIntFieldValue(L"NUM"), 42);
    EXPECT_EQ(sap->getIntFieldValue(L"CNT"), -17);
    // A blank character field reads as the number 0 rather than failing.
    EXPECT_EQ(sap->getIntFieldValue(L"FLAG"), 0);
    EXPECT_EQ(sap->getFieldValue(sap->getIField(L"key")), _bstr_t(L"K001")) << "handles are found ignoring case";
    EXPECT_TRUE(sap->hasField(L"KEY"));
    EXPECT_FALSE(sap->hasField(L"key")) << "metadata names compare exactly";
    EXPECT_TRUE(sap->isKeyField(L"KEY"));
    EXPECT_FALSE(sap->isKeyField(L"TXT"));
    EXPECT_TRUE(sap->isKeyField(0));
    EXPECT_FALSE(sap->isKeyField(1));
    EXPECT_FALSE(sap->isKeyField(-1));
    EXPECT_FALSE(sap->isKeyField(6));
    EXPECT_EQ(sap->getFieldCount(), 6);

    sap->getNextRow();
    EXPECT_EQ(sap->getFieldValue(L"FLAG"), _bstr_t(L"X"));
    // The blank in front is part of the value. Trimming both ends would turn " lead" into "lead"
    // and change the data.
    EXPECT_EQ(sap->getFieldValue(L"TXT"), _bstr_t(L" lead"));
    EXPECT_EQ(sap->getFieldValue(L"NOTE"), _bstr_t(L"N"));
    sap->getNextRow();
    EXPECT_TRUE(sap->isEof());
}

// Callers and logs see these texts, so they are compared in full. The order of the calls matters:
// the same method fails differently before the open, on a row, behind the last row and after
// release().
TEST_F(DSR3TableTest, FailureTexts)
{
    define(bigTable(), {{"A", "000001", "X"}});
    auto unconnected = makeUniqueDSR3Table(L"ZZL_BIG", nullptr, log.logger);
    IRecSet unconnectedSet(unconnected.get());
    EXPECT_EQ(failureOf([&] { unconnected->OpenForRead(&unconnectedSet, OPEN_TBL_SELECT, 0); }),
              "DSR3Table::setupRead. empty RfcConn");
    EXPECT_FALSE(fs::exists(privateDir() / "locks")) << "the connection is checked before the lock is taken";
    EXPECT_EQ(failureOf([&] { unconnected->getRowCount(true); }), "DSR3Table::getRowCount. empty RfcConn");
    IResumeData resume;
    EXPECT_EQ(failureOf([&] { unconnected->OpenForReadResume(&unconnectedSet, &resume); }),
              "DSR3Table::setupRead. empty RfcConn");

    auto sap = table(L"ZZL_BIG");
    EXPECT_EQ(failureOf([&] { sap->getNextRow(); }),
              "DSR3Table::getNextRow. R3TableReader not initialized. tbl=ZZL_BIG");
    EXPECT_EQ(failureOf([&] { sap->isEof(); }), "DSR3Table::isEof. R3TableReader not initialized. tbl=ZZL_BIG");
    EXPECT_EQ(failureOf([&] { sap->getResumeData(&resume); }),
              "DSR3Table::getResumeData. R3TableReader not initialized. tbl=ZZL_BIG");
    // Before the first read the field list is still empty, so even the real key field K1 is
    // reported as not found.
    EXPECT_EQ(failureOf([&] { sap->getFieldValue(L"K1"); }),
              "DSR3Table::getFieldValue cant find field K1 in table ZZL_BIG");

    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_EQ(failureOf([&] { sap->getFieldValue(L"NOPE"); }),
              "DSR3Table::getFieldValue cant find field NOPE in table ZZL_BIG");
    EXPECT_EQ(failureOf([&] { sap->getFieldValue(static_cast<IField*>(nullptr)); }),
              "DSR3Table::getFieldValue. empty pIField");
    EXPECT_EQ(failureOf([&] { sap->getIField(L"nope"); }), "Bad field name: nope");
    // The table has one row, so this step moves behind it. K1 is then a known field without a
    // current row, which gives a different text from an unknown field.
    sap->getNextRow();
    EXPECT_TRUE(sap->isEof());
    EXPECT_EQ(failureOf([&] { sap->getFieldValue(L"K1"); }), "DSR3Table::getFieldValue. empty row data.");
    // release() drops the reader, so the table answers again as it did before the open.
    sap->release();
    EXPECT_EQ(failureOf([&] { sap->getNextRow(); }),
              "DSR3Table::getNextRow. R3TableReader not initialized. tbl=ZZL_BIG");
}

// The fault strikes the first data call and the first open throws. The second open uses the same
// table and record set without any release between them, so the failed one must not leave a
// half-set state behind.
TEST_F(DSR3TableTest, FailedReadLeavesTheTableUsable)
{
    define(bigTable(), {{"A", "000001", "X"}});
    landscape.image().addFault({kTableData, 0, 1, "error", 1, "TABLE_NOT_AVAILABLE", "raised", 0});
    auto sap = table(L"ZZL_BIG");
    IRecSet recordSet(sap.get());
    EXPECT_THROW(sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0), util::AgentException);
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_EQ(readAll(*sap, {L"K1", L"K2"}), std::vector<std::wstring>{L"A|000001"});
}

TEST_F(DSR3TableTest, RowCountSendsTheSelectionsAndTheViewFlag)
{
    define(bigTable(), bigRows());
    auto sap = table(L"ZZL_BIG");
    // The view flag is empty until the system has been asked about the table; the counts below
    // fill it.
    EXPECT_EQ(sap->getTableViewFlag(), _bstr_t());
    EXPECT_EQ(sap->getRowCount(false), kBigRows);
    // The arguments are field, option, low, high and sign, so this includes K1 equal to B: one
    // group, 5000 of the 25000 rows.
    sap->addSelect(L"K1", L"EQ", L"B", L"", L"I");
    EXPECT_EQ(sap->getRowCount(true), 5000) << "the existing reader counts with the selections";
    EXPECT_EQ(sap->getTableViewFlag(), _bstr_t(L"T"));
    EXPECT_TRUE(log.contains("Got Filtered RowCount for QAS. count=5000")) << log.text();
    // A table the system doesn't know gives -1, which keeps it apart from an existing table with 0
    // rows.
    EXPECT_EQ(table(L"ZZL_MISSING")->getRowCount(false), -1);
}

// Opening an unknown table doesn't throw. It gives a table at its end without fields, so a caller
// that must tell it from an empty one can look at the field count.
TEST_F(DSR3TableTest, UnknownTableEndsAtOnce)
{
    auto sap = table(L"ZZL_MISSING");
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    EXPECT_TRUE(sap->isEof());
    EXPECT_EQ(sap->getFieldCount(), 0);
}

// Zero and negative arguments mean "leave as it is", separately for each limit: (300, 0) changes
// the batch size alone and (-1, 7) the row limit alone.
TEST_F(DSR3TableTest, ReadLimitsKeepOnlyPositiveValues)
{
    auto sap = table(L"ZZL_BIG");
    EXPECT_EQ(sap->getBatchRows(), 0);
    EXPECT_EQ(sap->getMaxRows(), 200000000);
    EXPECT_EQ(sap->readOptions().packetSizeKiB, 80000);
    sap->setReadLimits(300, 0);
    EXPECT_EQ(sap->getBatchRows(), 300);
    EXPECT_EQ(sap->getMaxRows(), 200000000);
    sap->setReadLimits(-1, 7);
    EXPECT_EQ(sap->getBatchRows(), 300);
    EXPECT_EQ(sap->getMaxRows(), 7);
    // setReadLimits() ignores 0, so this call is the way back to an unset batch size.
    sap->clearBatchRows();
    sap->setMaxRows(9);
    EXPECT_EQ(sap->getBatchRows(), 0);
    EXPECT_EQ(sap->getMaxRows(), 9);
}

TEST_F(DSR3TableTest, ReadResumesFromSavedKeys)
{
    const auto rows = bigRows();
    define(bigTable(), rows);
    auto sap = table(L"ZZL_BIG");
    sap->setReadLimits(1000, 0);
    IRecSet recordSet(sap.get());
    sap->OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    IResumeData data;
    // The resume point describes the batch before the current one, so during the first batch there
    // is nothing to hand out.
    sap->getResumeData(&data);
    EXPECT_TRUE(data.texts.empty()) << "nothing to resume before a second batch";
    for (int i = 0; i < 1000; ++i)
        sap->getNextRow(); // the 1001st row comes from the second batch
    sap->getResumeData(&data);
    EXPECT_EQ(data.keyLevel, 1);
    // Four lists of two: key names and values of the second last row of the first batch, then
    // names and values of its last row. With 1000 rows a batch these are 000998 and 000999.
    EXPECT_EQ(data.texts, (std::vector<_bstr_t>{L"K1", L"K2", L"A", L"000998", L"K1", L"K2", L"A", L"000999"}));
    IResumeData again;
    sap->getResumeData(&again);
    EXPECT_TRUE(again.texts.empty()) << "taken once";

    // A second table object takes over, so the saved texts alone must be enough to continue;
    // nothing is carried over from the first reader.
    auto resumed = table(L"ZZL_BIG");
    resumed->setReadLimits(1000, 0);
    IRecSet resumedSet(resumed.get());
    resumed->OpenForReadResume(&resumedSet, &data);
    const auto keys = readAll(*resumed, {L"K1", L"K2"});
    const auto all = keysOf(rows);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), all.back());
    // The rest of the full key list from the first resumed key on must equal what was read, which
    // rules out gaps, repeats and a wrong order. If the key weren't found, the expected list would
    // be empty and the check would fail.
    const auto start = std::find(all.begin(), all.end(), keys.front());
    EXPECT_EQ(keys, std::vector<std::wstring>(start, all.end()));
    // GE on the saved batch's last row, and no LAST_ROW to skip it: that row comes again.
    EXPECT_EQ(start - all.begin(), 999);
}

TEST_F(DSR3TableTest, ResumeTextsAreSplitIntoFourLists)
{
    define(bigTable(), bigRows());
    IResumeData data;
    // Ten texts: four pairs for the two key fields, then X and Y as surplus. The selection is
    // built from the fourth pair, so the read starts at A|000200 and not at A|000100.
    data.texts = {L"K1", L"K2", L"A", L"000100", L"K1", L"K2", L"A", L"000200", L"X", L"Y"};
    auto sap = table(L"ZZL_BIG");
    IRecSet recordSet(sap.get());
    sap->OpenForReadResume(&recordSet, &data);
    EXPECT_EQ(sap->getFieldValue(L"K2"), _bstr_t(L"000200"));
    const auto dataCalls = batches();
    ASSERT_FALSE(dataCalls.empty());
    const std::string& where = dataCalls.front().whereLines;
    EXPECT_NE(where.find("K1 EQ 'A'"), std::string::npos) << where;
    EXPECT_NE(where.find("K2 GE '000200'"), std::string::npos) << where;
    EXPECT_FALSE(log.contains("Table to ignore"));
}

class ChunkedReadTest : public DSR3TableTest {
protected:
    void SetUp() override
    {
        DSR3TableTest::SetUp();
        // A skip in the base SetUp() leaves just that function, so it is checked here before the
        // fixture uses the simulated system.
        if (IsSkipped())
            return;
        std::vector<std::vector<std::string>> rows;
        // TXT alternates with the row number, so a selection on EVEN keeps exactly half of a run
        // of even length.
        for (int i = 0; i < 700; ++i)
            rows.push_back({objectName(i), i % 2 ? "ODD" : "EVEN"});
        define(objectTable(), rows);
        sap = table(L"ZZL_OBJ");
        proc = std::make_unique<RecordingProc>(*sap, std::vector<_bstr_t>{L"NAME"}, log.logger);
    }

    // Covers from up to, but not including, from + count: names(5, 2) gives objects 5 and 6. The
    // table holds 0 to 699.
    std::vector<_bstr_t> names(int from, int count) const
    {
        std::vector<_bstr_t> values;
        for (int i = from; i < from + count; ++i)
            values.push_back(util::toBstr(objectName(i)));
        return values;
    }

    std::vector<std::wstring> expectedRows(int from, int count) const
    {
        std::vector<std::wstring> rows;
        for (const auto& name : names(from, count))
            rows.emplace_back(name.view());
        return rows;
    }

    std::unique_ptr<DSR3Table> sap;
    // Refers to the table above, so it is declared after it and destroyed before it.
    std::unique_ptr<RecordingProc> proc;
    _bstr_t field = L"NAME";
    // Starts at a value no read reports, so a count that was never written shows up.
    int groups = -1;
};

// Objects 5, 6 and 5 again must give two rows and one condition for object 5. The processor is
// asked between chunks, so a single chunk leaves both of its counters at 0.
TEST_F(ChunkedReadTest, RepeatedValuesGiveOneChunk)
{
    auto values = names(5, 2);
    values.push_back(values.front());
    sap->readTableWithProc(proc.get(), nullptr, &field, &values, &groups);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(proc->rows, expectedRows(5, 2));
    EXPECT_EQ(proc->takeNextAsked, 0);
    EXPECT_EQ(proc->chunksEnded, 0);
    const auto dataCalls = batches();
    ASSERT_EQ(dataCalls.size(), 1u);
    EXPECT_EQ(countOf(dataCalls.front().whereLines, objectName(5)), 1u) << dataCalls.front().whereLines;
    EXPECT_TRUE(log.contains("debug|ReadWithProc col: NAME"));
}

TEST_F(ChunkedReadTest, ManyLongValuesGiveSeveralChunksBelowTheBound)
{
    // 600 values at 129 a chunk make four full chunks and one of 84. A full chunk weighs 43 + 129
    // * 60 = 7783.
    const auto values = names(50, 600);
    rfccpp::SelectList selects;
    selects.add(std::make_unique<rfccpp::Select>(L"TXT", L"EQ", L"EVEN", L"", L"I", L""));
    sap->readTableWithProc(proc.get(), &selects, &field, &values, &groups);

    // Each value counts 4 + 40 + 16 = 60 over a base of 3 + 4 + 36: 129 values a chunk.
    EXPECT_EQ(groups, 5);
    EXPECT_EQ(proc->takeNextAsked, 4);
    EXPECT_EQ(proc->chunksEnded, 4);
    EXPECT_EQ(proc->begins, 5);
    std::vector<std::wstring> even;
    // Objects 50 to 649 were asked for and the extra selection keeps the EVEN ones, which leaves
    // 300 rows.
    for (int i = 50; i < 650; i += 2)
        even.emplace_back(util::fromUtf8(objectName(i)));
    EXPECT_EQ(proc->rows, even);
    const auto dataCalls = batches();
    ASSERT_EQ(dataCalls.size(), 5u);
    std::size_t sent = 0;
    for (const auto& call : dataCalls) {
        const std::size_t inChunk = countOf(call.whereLines, "NAME EQ");
        // Recomputes the size of each chunk from the conditions really sent, so the bound is
        // checked on the call and not on the group count.
        EXPECT_LT(43 + inChunk * 60, kChunkSizeBound);
        EXPECT_NE(call.whereLines.find("TXT EQ 'EVEN'"), std::string::npos);
        sent += inChunk;
    }
    EXPECT_EQ(sent, 600u);
    // Selections left behind would narrow the next read of the same table.
    EXPECT_TRUE(sap->selects().empty()) << "the chunks' selections are cleared";
}

TEST_F(ChunkedReadTest, ChunkThatTheProcessorDeclinesIsSkipped)
{
    const auto values = names(0, 300); // 130 values make a chunk: 129, 129, 42
    proc->take = false;
    sap->readTableWithProc(proc.get(), nullptr, &field, &values, &groups);
    EXPECT_EQ(groups, 1) << "only the last chunk, which is always read";
    // The chunks of objects 0 to 128 and 129 to 257 are declined but still reported as ended,
    // while the group count covers just the chunk that was read.
    EXPECT_EQ(proc->chunksEnded, 2);
    EXPECT_EQ(proc->rows, expectedRows(258, 42));
}

// Stopping doesn't skip chunks: each of the three is still read, but with a row limit of 1, so the
// rows are the first object of each chunk: 0, 129 and 258.
TEST_F(ChunkedReadTest, StopRequestReadsOneRowPerChunk)
{
    const auto values = names(0, 300);
    proc->stop = true;
    sap->readTableWithProc(proc.get(), nullptr, &field, &values, &groups);
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(proc->rows, (std::vector<std::wstring>{util::fromUtf8(objectName(0)), util::fromUtf8(objectName(129)),
                                                      util::fromUtf8(objectName(258))}));
    for (const auto& call : batches())
        EXPECT_NE(call.params.find("BATCH_SIZE=0000000001"), std::string::npos) << call.params;

    // The processor appends to its rows, so those of the first read must go before the second is
    // counted.
    proc->rows.clear();
    proc->overrideStop = true;
    sap->readTableWithProc(proc.get(), nullptr, &field, &values, &groups);
    EXPECT_EQ(proc->rows.size(), 3u) << "the row limit 1 of the stop mode stays with the table";
}

TEST_F(ChunkedReadTest, AbortEndsTheReadAndReleasesTheRecordSet)
{
    // Raises the abort flag from inside the row callback, so the read is interrupted with a row in
    // hand and the record set still attached.
    struct AbortingProc : RecordingProc {
        using RecordingProc::RecordingProc;
        void processRow() override { logger_->setAbort(true); }
    } aborting(*sap, {}, log.logger);
    const auto values = names(0, 3);
    EXPECT_THROW(sap->readTableWithProc(&aborting, nullptr, &field, &values, &groups), util::ILoggerAbortException);
    // The logger is shared with the fixture, so the flag is taken back before anything else uses
    // it.
    log.logger->setAbort(false);
    EXPECT_FALSE(sap->isInUse());
    EXPECT_EQ(sap->attachedRecordSet(), nullptr);
}

TEST_F(ChunkedReadTest, WithoutValuesTheTableIsReadOnceWithTheSelections)
{
    rfccpp::SelectList selects;
    // LE on object 2 keeps objects 0, 1 and 2, the three rows expected in each case.
    selects.add(std::make_unique<rfccpp::Select>(L"NAME", L"LE", util::toBstr(objectName(2)), L"", L"I", L""));
    const std::vector<_bstr_t> none;
    _bstr_t noField = L"";
    // Three ways to give no values: a field with an empty list, an empty field name, and null for
    // both. The last pair names its types because nullptr alone would deduce a different pair type
    // and the list needs a single one.
    for (auto [f, v] : {std::pair{&field, &none}, std::pair{&noField, &none}, std::pair<_bstr_t*, decltype(&none)>{
                                                                                  nullptr, nullptr}}) {
        proc->rows.clear();
        sap->readTableWithProc(proc.get(), &selects, f, v, &groups);
        EXPECT_EQ(groups, 1);
        EXPECT_EQ(proc->rows, expectedRows(0, 3));
    }
}

TEST_F(ChunkedReadTest, ValuesBeyondTheBoundAreReadOneByOneNeverAnEmptyChunk)
{
    // The base selections alone pass the bound, so every value exceeds it on its own.
    rfccpp::SelectList selects;
    // These exclude texts that no row has. They add 200 * 49 = 9800 to the size but remove nothing
    // from the result.
    for (int i = 0; i < 200; ++i)
        selects.add(std::make_unique<rfccpp::Select>(L"TXT", L"EQ", util::toBstr(fmt::format("NONE{:06}", i)), L"",
                                                     L"E", L""));
    ASSERT_GE(200 * (3 + 10 + 36), kChunkSizeBound) << "TXT, NONEnnnnnn and the fixed part of each selection";
    const auto values = names(10, 3);
    sap->readTableWithProc(proc.get(), &selects, &field, &values, &groups);
    // A chunk must take at least one value even when that value passes the bound, so three values
    // give three chunks, with the processor asked twice in between.
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(proc->takeNextAsked, 2);
    EXPECT_EQ(proc->rows, expectedRows(10, 3)) << "no read without a value, which would return the whole table";
    // Exactly one NAME condition per call shows that no values were packed together and that no
    // call went out without one.
    for (const auto& call : batches())
        EXPECT_EQ(countOf(call.whereLines, "NAME EQ"), 1u);
}

} // namespace
