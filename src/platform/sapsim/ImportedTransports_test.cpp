/*
 * Runs one function module end to end against a simulated system and checks which imported
 * transports and objects it returns. A test first shapes the landscape's image (time zone, store
 * tables, rows), then a helper logs on, invokes the module and reads back one column of a result
 * table. Expected lists are compared in order, so they pin the sorting as well as the selection.
 * Stores must be defined before rows are written to them.
 */
#include "sapsim/ModuleStores.h"
#include "sapsim/SapTimestamp.h"
#include "sapsim/SapsimCli.h"
#include "sapsim/Session.h"
#include "sapsim/TestLandscape.h"
#include "win/Unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zl::platform::sapsim;
using zl::platform::wideToUtf8;

namespace {

constexpr const wchar_t* kModule = L"/CORVA/RFC_GET_IMPORTED_TRS";

// GoogleTest builds a new fixture object for each test, so image settings and rows are not carried
// over through this member.
class ImportedTransports : public ::testing::Test {
protected:
    TestLandscape landscape;

    void SetUp() override { landscape.image().setModule(wideToUtf8(kModule), true); }

    // Each row is positional: import time, request, user. The object store is created too but
    // stays empty, so a test that needs objects adds them afterwards.
    void defineStores(const std::vector<std::vector<std::string>>& imports)
    {
        auto image = landscape.image();
        image.defineTable(transportImportStoreTable());
        image.defineTable(transportObjectStoreTable());
        auto writer = image.rowWriter(transportImportStoreTable().name);
        for (const auto& row : imports)
            writer.add(row);
    }

    // The column of OUT_TRS (or another result table) after a call with these imports.
    std::vector<std::string> call(const std::wstring& since, const std::wstring& request = L"",
                                  const wchar_t* table = L"OUT_TRS", const wchar_t* field = L"TRKORR")
    {
        // Every call logs on anew, so several calls in one test share the image but no session.
        auto session = Session::logon(
            {"sapqas", "00", TestLandscape::kClient, TestLandscape::kUser, TestLandscape::kPassword, ""});
        FunctionData data(session->functionDescription(kModule));
        data.scalars().setText(L"IN_TRTIME", since);
        data.scalars().setText(L"IN_TRNUM", request);
        session->invoke(data);
        std::vector<std::string> values;
        Table& rows = data.table(table);
        for (std::size_t i = 0; i < rows.rowCount(); ++i)
            values.push_back(wideToUtf8(rows.row(i).getTrimmed(field)));
        return values;
    }

    using Rows = std::vector<std::string>;
};

} // namespace

TEST_F(ImportedTransports, ImportTimesRepeatedOrSkippedByTheClockChangeHaveOneInstant)
{
    landscape.image().setAttribute("time_zone", "Europe/Berlin");
    // 27 Oct 2024 02:30 occurs twice (00:30 and 01:30 UTC): the first counts.
    // 31 Mar 2024 02:30 never occurs: it counts as the change at 01:00 UTC.
    defineStores({{"20241027023000", "QASK900001", "ALICE"}, {"20240331023000", "QASK900002", "BOB"}});
    // The start is read as UTC and is inclusive: 00:30:00 still matches, one second later does
    // not. Had the second 02:30 (01:30 UTC) been taken, the next call would still find the
    // request.
    EXPECT_EQ(call(L"20241027003000"), Rows{"QASK900001"});
    EXPECT_EQ(call(L"20241027003001"), Rows{});
    // The result is sorted by import time, not by the order of writing: the March row was stored
    // last but comes first. The extra parentheses keep the macro from splitting the list at its
    // comma.
    EXPECT_EQ(call(L"20240331010000"), (Rows{"QASK900002", "QASK900001"}));
    EXPECT_EQ(call(L"20240331010001"), Rows{"QASK900001"});
    // The returned time is the stored local one, even for 02:30 on 31 March, which is only
    // compared as 01:00 UTC.
    EXPECT_EQ(call(L"20240331010000", L"", L"OUT_TRS", L"TRTIME"), (Rows{"20240331023000", "20241027023000"}));
}

TEST_F(ImportedTransports, SelectionEdges)
{
    defineStores({{"20240101000000", "QASK900001", "ALICE"}, {"20240102000000", "QASK900002", "BOB"}});
    EXPECT_EQ(call(L""), (Rows{"QASK900001", "QASK900002"})) << "an empty start selects the whole history";
    // A malformed start yields an empty result rather than an error, and is not treated like an
    // empty start.
    EXPECT_EQ(call(L"20241301000000"), Rows{}) << "no date";
    EXPECT_EQ(call(L"2024010100000"), Rows{}) << "thirteen digits";
    // This start alone would admit both rows; the request name narrows them to one.
    EXPECT_EQ(call(L"20240101000000", L"QASK900002"), Rows{"QASK900002"}) << "the request decides";
    EXPECT_EQ(call(L"", L"qask900002"), Rows{}) << "request names are compared exactly";
}

TEST_F(ImportedTransports, UnknownZoneCountsAsUtc)
{
    landscape.image().setAttribute("time_zone", "Mars/Olympus_Mons");
    defineStores({{"20240715120000", "QASK900001", "ALICE"}});
    // Read as UTC, noon matches a start of exactly noon; a zone ahead of UTC would place the
    // import earlier and miss it.
    EXPECT_EQ(call(L"20240715120000"), Rows{"QASK900001"});
    EXPECT_EQ(call(L"20240715120001"), Rows{});
}

TEST_F(ImportedTransports, ImageWithoutHistoryHasNoTransports)
{
    // Without defineStores the image has no store tables, and the call must still succeed with no
    // rows.
    EXPECT_EQ(call(L"20240101000000"), Rows{});
    EXPECT_EQ(call(L"", L"QASK900001"), Rows{});
}

TEST_F(ImportedTransports, ObjectsFollowTheirRequestsInPositionOrder)
{
    // The higher request number is imported first, so ordering by time and ordering by name give
    // different results.
    defineStores({{"20240101000000", "QASK900002", "ALICE"}, {"20240102000000", "QASK900001", "BOB"}});
    auto image = landscape.image();
    auto writer = image.rowWriter(transportObjectStoreTable().name);
    // Position 10 is written before 2 and also sorts before it as text, so only numeric ordering
    // puts ZCONFIG ahead of ZTENTH. Trailing columns left out here read back as empty.
    writer.add({"QASK900001", "10", "PROG", "ZTENTH"});
    writer.add({"QASK900001", "2", "TABU", "ZCONFIG", "VDAT", "ZV_CONFIG", "K"});
    writer.add({"QASK900002", "1", "FUNC", "Z_FIRST", "", "", "D"});
    writer.add({"QASK900003", "1", "FUNC", "Z_NOT_IMPORTED"});
    EXPECT_EQ(call(L"", L"", L"OUT_TR_OBJS", L"OBJ_NAME"), (Rows{"Z_FIRST", "ZCONFIG", "ZTENTH"}));
    EXPECT_EQ(call(L"", L"", L"OUT_TR_OBJS", L"TRKORR"), (Rows{"QASK900002", "QASK900001", "QASK900001"}));
    EXPECT_EQ(call(L"", L"", L"OUT_TR_OBJS", L"MASTERNAME"), (Rows{"", "ZV_CONFIG", ""}));
    EXPECT_EQ(call(L"", L"", L"OUT_TR_OBJS", L"OBJFUNC"), (Rows{"D", "K", ""}));
}

TEST_F(ImportedTransports, TheToolDefinesAndLoadsTheHistory)
{
    const auto dir = landscape.directory();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // load command reads it.
    std::ofstream(dir / "imports.csv") << "TRKORR,TRTIME,TRUSER\nQASK900001,20240715120000,ALICE\n";
    std::ofstream(dir / "objects.csv") << "TRKORR,AS4POS,OBJECT,OBJ_NAME\nQASK900001,1,PROG,ZDEMO\n";
    const std::vector<std::vector<std::string>> commands{
        {"define", landscape.imagePath(), "ZSIM_TR_IMPORTS", "--standard"},
        {"define", landscape.imagePath(), "ZSIM_TR_OBJECTS", "--standard"},
        {"load", landscape.imagePath(), "ZSIM_TR_IMPORTS", (dir / "imports.csv").string()},
        {"load", landscape.imagePath(), "ZSIM_TR_OBJECTS", (dir / "objects.csv").string()},
    };
    for (const auto& args : commands) {
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(runSapsim(args, in, out, err), 0) << err.str();
    }
    EXPECT_EQ(call(L"", L"QASK900001", L"OUT_TR_OBJS", L"OBJ_NAME"), Rows{"ZDEMO"});
}
