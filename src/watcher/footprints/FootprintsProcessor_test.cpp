/*
 * Checks how rows of called objects become the footprints document, first through the two free
 * functions and then through whole runs of the processor. The whole runs write a Footprints.db for
 * pipeline P1, call Process(), and compare the document, the Footprints.json beside the database
 * and the captured log lines. The processor groups hits in hash containers, so documents with
 * several hits are compared through canonicalHits(), which turns procedure numbers back into ids,
 * while expectNumberingInvariants() checks the numbering itself. The last cases look at failures
 * and at what is left in the folder afterwards. The database has to be written before the
 * processor runs, since Process() fails without one.
 */
#include "footprints/FootprintsProcessor.h"

#include "http/Footprint.h"
#include "table/DbReencrypt.h"
#include "util/AgentExceptions.h"
#include "util/UtcTime.h"
#include "footprints/FootprintsException.h"
#include "footprints/testing/FootprintsDbFixture.h"
#include "watcher/testing/InChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <tuple>

namespace zl::abap {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::CalledObjectRow;
namespace footprint = http::footprint;
namespace fs = std::filesystem;

// Expects exactly the form "2024-03-01 10:00:00"; a mistyped literal makes value() throw and so
// fails the test instead of comparing against a wrong time.
sys_seconds utc(const char* text) { return util::parseUtc(text, "%Y-%m-%d %H:%M:%S").value(); }

// Dividing the duration by 1s yields a plain integer, the same unit and type as the start and end
// of a hit.
std::int64_t utcSeconds(const char* text) { return utc(text).time_since_epoch() / 1s; }

// A hit as a comparable value: its span, entry point and procedure ids.
using CanonicalHit = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::set<std::string>>;

// Neither the order of the hits nor the number given to a procedure is fixed, so the numbers are
// resolved to their ids and the results kept in ordered sets. Two documents that differ only in
// numbering or order compare equal.
std::set<CanonicalHit> canonicalHits(const footprint::Footprint& document)
{
    std::set<CanonicalHit> hits;
    // at(0) throws when the document has no execution, which fails the test instead of reading
    // past the end.
    for (const auto& hit : document.executions.at(0).hits) {
        std::set<std::string> ids;
        // A number outside the method list throws here: at() checks the upper bound, and a
        // negative number becomes a huge index through the cast.
        for (int number : hit.methods)
            ids.insert(document.methods.at(static_cast<std::size_t>(number)));
        // Context and context type are optional in the document; value() makes a hit that lacks
        // either one fail the test.
        hits.emplace(hit.start, hit.end, hit.context.value(), hit.contextType.value(), ids);
    }
    return hits;
}

// Every id once; every number of a hit an index of it, ascending without
// repeats; together the hits use every number.
void expectNumberingInvariants(const footprint::Footprint& document)
{
    // A set drops repeats, so equal sizes mean that no id was listed twice.
    const std::set<std::string> distinct(document.methods.begin(), document.methods.end());
    EXPECT_EQ(distinct.size(), document.methods.size());
    std::set<int> used;
    for (const auto& hit : document.executions.at(0).hits) {
        // Sorted alone would still allow 3, 3, 5; together with the size comparison below, the
        // numbers must be strictly ascending.
        EXPECT_TRUE(std::ranges::is_sorted(hit.methods));
        EXPECT_EQ(std::set<int>(hit.methods.begin(), hit.methods.end()).size(), hit.methods.size());
        for (int number : hit.methods) {
            EXPECT_GE(number, 0);
            EXPECT_LT(number, static_cast<int>(document.methods.size()));
            used.insert(number);
        }
    }
    // The numbers were checked to lie between 0 and the size minus one, so as many distinct
    // numbers as methods means that no method is left without a hit.
    EXPECT_EQ(used.size(), document.methods.size());
}

// A file that cannot be opened reads as an empty string, so a missing document shows up as a
// mismatch in the comparison and not as an exception.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The class counts only for METH and the function group only for INCL; for other types both are
// ignored, as the PROG case with both filled in shows.
TEST(FootprintsProcedureId, MethodsAndFunctionGroupIncludesHaveThreeParts)
{
    struct Case {
        const char *type, *name, *className, *parent, *expected;
    };
    // The two special types treat an empty part differently: METH keeps the empty place and gives
    // METH||RUN, while INCL drops it and gives INCL|ZINCL. Lower-case meth and incl are ordinary
    // types and get two parts even when a class or group is present.
    for (const Case& c : {Case{"METH", "RUN", "ZCL_A", "", "METH|ZCL_A|RUN"},
                          Case{"METH", "RUN", "", "", "METH||RUN"},
                          Case{"METH", "RUN", "ZCL_A", "ZFG", "METH|ZCL_A|RUN"},
                          Case{"INCL", "LZFGU01", "", "ZFG", "INCL|ZFG|LZFGU01"},
                          Case{"INCL", "ZINCL", "", "", "INCL|ZINCL"},
                          Case{"INCL", "ZINCL", "ZCL_A", "", "INCL|ZINCL"},
                          Case{"FUNC", "Z_FM", "", "", "FUNC|Z_FM"},
                          Case{"PROG", "ZREPORT", "ZCL_A", "ZFG", "PROG|ZREPORT"},
                          Case{"meth", "RUN", "ZCL_A", "", "meth|RUN"},
                          Case{"incl", "ZINCL", "", "ZFG", "incl|ZINCL"},
                          Case{"", "", "", "", "|"}})
        EXPECT_EQ(procedureId(c.type, c.name, c.className, c.parent), c.expected)
            << c.type << " " << c.name;
}

// Rounding inwards keeps a hit within the real span. With -3.5 s, 10:00:00 becomes 09:59:56.5 and
// rounds up to 09:59:57, and 10:05:00 becomes 10:04:56.5 and rounds down to 10:04:56.
TEST(FootprintsHitSpan, StartRoundsUpEndRoundsDownAndNeverBeforeStart)
{
    struct Case {
        const char* what;
        sys_seconds start, end;
        nanoseconds offset;
        std::int64_t hitStart, hitEnd;
    };
    // Short spans can cross over when rounded: no length at +0.2 s gives a start of 10:00:01 and
    // an end of 10:00:00, so the end is raised to the start. Before the epoch, -2.5 rounds up to
    // -2 and -1.5 rounds down to -2; cutting towards zero would give -1 for the end. The year 9999
    // does not fit into 64-bit nanoseconds since the epoch, which end in 2262, so the shift must
    // not convert the whole time to nanoseconds.
    const auto ten = utc("2024-03-01 10:00:00");
    const auto at = [](const char* time) { return utcSeconds((std::string("2024-03-01 ") + time).c_str()); };
    for (const Case& c : {
             Case{"whole seconds, no offset", ten, ten + 5min, 0ns, at("10:00:00"), at("10:05:00")},
             Case{"offset of -3.5 s", ten, ten + 5min, -3500ms, at("09:59:57"), at("10:04:56")},
             Case{"offset of +3.5 s", ten, ten + 5min, 3500ms, at("10:00:04"), at("10:05:03")},
             Case{"whole-second offset", ten, ten + 5min, -2s, at("09:59:58"), at("10:04:58")},
             Case{"one second, offset +0.2 s", ten, ten + 1s, 200ms, at("10:00:01"), at("10:00:01")},
             Case{"no length, offset +0.2 s: end raised", ten, ten, 200ms, at("10:00:01"), at("10:00:01")},
             Case{"end before start", ten + 10s, ten, 0ns, at("10:00:10"), at("10:00:10")},
             Case{"one nanosecond of offset", ten, ten + 1s, 1ns, at("10:00:01"), at("10:00:01")},
             Case{"before the epoch", sys_seconds(-2s), sys_seconds(-1s), -500ms, -2, -2},
             Case{"year 9999", utc("9999-12-31 23:59:00"), utc("9999-12-31 23:59:59"), -1500ms,
                  utcSeconds("9999-12-31 23:58:59"), utcSeconds("9999-12-31 23:59:57")},
         }) {
        const auto [start, end] = backendHitSpan(c.start, c.end, c.offset);
        EXPECT_EQ(start, c.hitStart) << c.what;
        EXPECT_EQ(end, c.hitEnd) << c.what;
    }
}

// Adds a one-call run to the database fixture, which supplies the pipeline and the captured log.
class FootprintsProcessorTest : public testing::FootprintsDbTest {
protected:
    // Makes a new processor for each call, so no hit groups carry over from one run to the next
    // within a test.
    footprint::Footprint process(nanoseconds offset = 0ns, seconds interval = 60s)
    {
        FootprintsProcessor processor(pipeline, log.iLogger(), offset, interval);
        processor.Process();
        // document() hands out a reference into the local processor; returning by value copies it
        // before the processor is destroyed.
        return processor.document();
    }

    // The folder follows the name of the fixture's pipeline, while the tests write their database
    // to "P1"; the two have to stay the same for document and database to share a folder.
    fs::path jsonPath() const { return testing::footprintsFolder(pipeline->name) / "Footprints.json"; }
};

// A hit is keyed by start, end, type and name together, and its procedures form a set. The nine
// rows below therefore collapse into five hits.
TEST_F(FootprintsProcessorTest, DocumentGroupsRowsIntoHitsPerSpanAndEntryPoint)
{
    testing::writeFootprintsDb(
        "P1",
        {{"CALL_OBJS_TCODs",
          {// One span of VA01 with two procedures, one of them twice: one hit.
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "METH", "RUN", "ZCL_ORDER", ""},
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "FUNC", "Z_PRICE", "", ""},
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "FUNC", "Z_PRICE", "", ""},
           // Another span of the same transaction: a hit of its own.
           {"2024-03-01", "11:00:00", "2024-03-01", "11:00:30", "TCOD", "VA01", "FUNC", "Z_PRICE", "", ""}}},
         {"CALL_OBJS_PROGs",
          {// The same name and span as VA01's first hit, but another table and TYPE.
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "PROG", "VA01", "INCL", "LZFGU01", "", "ZFG"},
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "PROG", "VA01", "INCL", "ZINCL", "", ""}}},
         {"CALL_OBJS_RFCs",
          // The procedure of VA01 again, under another entry point.
          {{"2024-03-01", "10:01:00", "2024-03-01", "10:02:00", "RFC", "Z_RFC", "METH", "RUN", "ZCL_ORDER", ""},
           {"2024-03-01", "10:01:00", "2024-03-01", "10:02:00", "RFC", "Z_RFC", "METH", "RUN", "", ""}}},
         {"CALL_OBJS_ODATs",
          {{"2024-03-01", "10:03:00", "2024-03-01", "10:03:00", "IWSV", "/SAP/ZSRV_X/0001", "PROG", "ZSRV_DPC", "",
            ""}}}});

    // 61 differs from the default of 60 in process(), so the check of the interval further down
    // proves that the value was passed through.
    const auto document = process(0ns, 61s);

    const auto at = [](const char* time) { return utcSeconds((std::string("2024-03-01 ") + time).c_str()); };
    EXPECT_EQ(canonicalHits(document),
              (std::set<CanonicalHit>{
                  {at("10:00:00"), at("10:05:00"), "VA01", "TCOD", {"METH|ZCL_ORDER|RUN", "FUNC|Z_PRICE"}},
                  {at("11:00:00"), at("11:00:30"), "VA01", "TCOD", {"FUNC|Z_PRICE"}},
                  {at("10:00:00"), at("10:05:00"), "VA01", "PROG", {"INCL|ZFG|LZFGU01", "INCL|ZINCL"}},
                  {at("10:01:00"), at("10:02:00"), "Z_RFC", "RFC", {"METH|ZCL_ORDER|RUN", "METH||RUN"}},
                  {at("10:03:00"), at("10:03:00"), "/SAP/ZSRV_X/0001", "IWSV", {"PROG|ZSRV_DPC"}}}));
    // The five hits refer to procedures eight times, but METH|ZCL_ORDER|RUN and FUNC|Z_PRICE are
    // each shared by two hits, which leaves six ids.
    EXPECT_EQ(document.methods.size(), 6u);
    expectNumberingInvariants(document);

    EXPECT_EQ(document.formatVersion, "6.0");
    EXPECT_EQ(document.agentId, "ZL.ABAP");
    EXPECT_EQ(document.labId, "");
    EXPECT_EQ(document.timedFootprintsCollectionIntervalSeconds, 61);
    EXPECT_TRUE(document.branches.empty());
    EXPECT_TRUE(document.lines.empty());
    ASSERT_EQ(document.executions.size(), 1u);
    // The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(document.executions[0].executionId,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << document.executions[0].executionId;

    // The file holds exactly this document, indented, and reads back to it.
    const std::string text = readFile(jsonPath());
    // The first comparison ties the file to the document byte for byte; the second shows that
    // parsing loses no field.
    EXPECT_EQ(text, footprint::toFileText(document));
    EXPECT_EQ(footprint::footprintFromText(text), document);
    // The database was a real encrypted file.
    EXPECT_TRUE(table::hasEncryptedHeader(testing::footprintsFolder("P1") / "Footprints.db"));
}

// Both runs read the same unchanged database, so the id cannot be derived from the data. Which of
// the two calls is evaluated first does not matter.
TEST_F(FootprintsProcessorTest, EveryBatchHasItsOwnExecutionId)
{
    testing::writeFootprintsDb("P1", {});
    EXPECT_NE(process().executions.at(0).executionId, process().executions.at(0).executionId);
}

// The same offset of -3.5 s applied through the whole path from table text to document, including
// a span whose end falls back over midnight: 00:00:02 on 2 March becomes 23:59:58.5 on 1 March and
// rounds down to 23:59:58.
TEST_F(FootprintsProcessorTest, ClockOffsetMovesHitsOntoTheBackendsClock)
{
    testing::writeFootprintsDb(
        "P1", {{"CALL_OBJS_TCODs",
                {{"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "FUNC", "Z_A", "", ""},
                 {"2024-03-01", "23:59:59", "2024-03-02", "00:00:02", "TCOD", "VA02", "FUNC", "Z_A", "", ""},
                 {"2024-03-01", "12:00:00", "2024-03-01", "12:00:03", "TCOD", "VA03", "FUNC", "Z_A", "", ""},
                 {"9999-12-31", "23:59:00", "9999-12-31", "23:59:59", "TCOD", "VA04", "FUNC", "Z_A", "", ""}}}});

    const auto document = process(-3500ms);

    EXPECT_EQ(canonicalHits(document),
              (std::set<CanonicalHit>{
                  {utcSeconds("2024-03-01 09:59:57"), utcSeconds("2024-03-01 10:04:56"), "VA01", "TCOD", {"FUNC|Z_A"}},
                  {utcSeconds("2024-03-01 23:59:56"), utcSeconds("2024-03-01 23:59:58"), "VA02", "TCOD", {"FUNC|Z_A"}},
                  // 11:59:56.5 .. 11:59:59.5: the end is not raised above a start it already reaches.
                  {utcSeconds("2024-03-01 11:59:57"), utcSeconds("2024-03-01 11:59:59"), "VA03", "TCOD", {"FUNC|Z_A"}},
                  {utcSeconds("9999-12-31 23:58:57"), utcSeconds("9999-12-31 23:59:55"), "VA04", "TCOD", {"FUNC|Z_A"}}}));
    // The trace line shows the span before and after the shift, with the rounding already applied,
    // under type and name joined by an underscore.
    const auto trace = log.lines("trace");
    EXPECT_THAT(trace, ::testing::Contains("TCOD_VA01: Start SAP=2024-03-01 10:00:00. End SAP=2024-03-01 10:05:00. "
                                           "Start Clock Sync=2024-03-01 09:59:57. End Clock Sync=2024-03-01 10:04:56"));
}

// A batch without rows still has to replace the file of the batch before it; otherwise the old
// hits would remain there for the sender.
TEST_F(FootprintsProcessorTest, EmptyTablesGiveOneExecutionWithoutHitsAndStillWriteTheFile)
{
    fs::create_directories(jsonPath().parent_path());
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the processor runs.
    std::ofstream(jsonPath()) << "previous batch";
    testing::writeFootprintsDb("P1", {});

    const auto document = process();

    EXPECT_TRUE(document.methods.empty());
    ASSERT_EQ(document.executions.size(), 1u);
    EXPECT_TRUE(document.executions[0].hits.empty());
    EXPECT_EQ(readFile(jsonPath()), footprint::toFileText(document));
    // An empty list is written as an empty array, neither left out nor null.
    EXPECT_THAT(readFile(jsonPath()), HasSubstr("\"methods\": []"));
}

// Pins the reading order PROGs, TCODs, RFCs, ODATs, and that one table is finished before the next
// begins.
TEST_F(FootprintsProcessorTest, TablesAreReadInTheirOrderAndLogged)
{
    testing::writeFootprintsDb("P1", {});
    process();
    const auto debug = log.lines("debug");
    std::vector<std::string> reads;
    // Other debug lines may come in between; only the pairs around the reads are compared in
    // order.
    for (const auto& line : debug)
        if (line.starts_with("Read source: ") || line.starts_with("Done reading source: "))
            reads.push_back(line);
    EXPECT_EQ(reads, (std::vector<std::string>{"Read source: CALL_OBJS_PROGs", "Done reading source: CALL_OBJS_PROGs",
                                               "Read source: CALL_OBJS_TCODs", "Done reading source: CALL_OBJS_TCODs",
                                               "Read source: CALL_OBJS_RFCs", "Done reading source: CALL_OBJS_RFCs",
                                               "Read source: CALL_OBJS_ODATs", "Done reading source: CALL_OBJS_ODATs"}));
    // Start and end lines must be the very first and last debug lines of the run, so a debug line
    // added outside them breaks this test.
    EXPECT_EQ(debug.front(), "Start footprints processor");
    EXPECT_THAT(debug, ::testing::Contains("Create footprints"));
    EXPECT_THAT(debug, ::testing::Contains("Save footprints to: " + jsonPath().string()));
    EXPECT_TRUE(std::regex_match(debug.back(), std::regex(R"(Done footprints processor\. Time taken=\d\d:\d\d:\d\d\.\d{3})")))
        << debug.back();
}

// A bad row costs only itself: the good row of the same table still becomes a hit. The three bad
// rows have an empty start, an end date in another format, and a day that fits the format but does
// not exist (30 February).
TEST_F(FootprintsProcessorTest, RowWithUnreadableSpanIsSkippedWithAWarning)
{
    testing::writeFootprintsDb(
        "P1", {{"CALL_OBJS_RFCs",
                {{"2024-03-01", "10:00:00", "2024-03-01", "10:00:10", "RFC", "Z_GOOD", "FUNC", "Z_A", "", ""},
                 {"", "", "2024-03-01", "10:00:10", "RFC", "Z_NO_START", "FUNC", "Z_B", "", ""},
                 {"2024-03-01", "10:00:00", "01.03.2024", "10:00:10", "RFC", "Z_BAD_END", "FUNC", "Z_C", "", ""},
                 {"2024-02-30", "10:00:00", "2024-03-01", "10:00:10", "RFC", "Z_NO_DAY", "FUNC", "Z_D", "", ""}}}});

    const auto document = process();

    EXPECT_EQ(canonicalHits(document),
              (std::set<CanonicalHit>{
                  {utcSeconds("2024-03-01 10:00:00"), utcSeconds("2024-03-01 10:00:10"), "Z_GOOD", "RFC", {"FUNC|Z_A"}}}));
    // Procedures of skipped rows must not enter the method list either, where they would have a
    // number that no hit uses.
    EXPECT_EQ(document.methods, std::vector<std::string>{"FUNC|Z_A"});
    // An unreadable time taken as zero would appear as a hit at the epoch.
    for (const auto& hit : document.executions[0].hits)
        EXPECT_GT(hit.start, 0);
    const auto warnings = log.lines("warning");
    ASSERT_EQ(warnings.size(), 3u);
    // Date and time are joined with a space, so an empty pair is shown as ' ' with just that space
    // between the quotes.
    EXPECT_EQ(warnings[0], "Skipping a row of CALL_OBJS_RFCs with TYPE=RFC NAME=Z_NO_START: unreadable time span "
                           "' ' - '2024-03-01 10:00:10'");
    EXPECT_THAT(warnings[1], HasSubstr("TYPE=RFC NAME=Z_BAD_END"));
    EXPECT_THAT(warnings[2], HasSubstr("TYPE=RFC NAME=Z_NO_DAY"));
}

// The names hold two-byte UTF-8 sequences, which must come through the database, the id and the
// file unchanged. When editing the literals, note that a hex escape swallows any hex digits that
// follow it, so a letter from a to f directly after one needs a split string.
TEST_F(FootprintsProcessorTest, NonAsciiNamesReachTheDocumentAsUtf8)
{
    testing::writeFootprintsDb(
        "P1", {{"CALL_OBJS_PROGs",
                {{"2024-03-01", "10:00:00", "2024-03-01", "10:00:10", "PROG", "ZBERICHT_\xc3\x9c", "METH",
                  "\xc3\xa4ndern", "ZCL_\xc3\x96", ""}}}});
    const auto document = process();
    EXPECT_EQ(document.methods, std::vector<std::string>{"METH|ZCL_\xc3\x96|\xc3\xa4ndern"});
    EXPECT_EQ(document.executions[0].hits.at(0).context, "ZBERICHT_\xc3\x9c");
    EXPECT_THAT(readFile(jsonPath()), HasSubstr("ZBERICHT_\xc3\x9c"));
}

// The rows are added as raw SQL so that class and parent hold a real NULL. The ids come out as for
// empty texts: METH keeps its empty middle part and INCL has two parts.
TEST_F(FootprintsProcessorTest, NullTextsReadAsEmpty)
{
    testing::writeFootprintsDb("P1", {},
                               "INSERT INTO CALL_OBJS_PROGs VALUES ('2024-03-01', '10:00:00', '2024-03-01', '10:00:10', "
                               "'PROG', 'ZREPORT', 'METH', 'RUN', NULL, NULL);"
                               "INSERT INTO CALL_OBJS_PROGs VALUES ('2024-03-01', '10:00:00', '2024-03-01', '10:00:10', "
                               "'PROG', 'ZREPORT', 'INCL', 'ZINCL', NULL, NULL);");
    const auto document = process();
    EXPECT_EQ(canonicalHits(document),
              (std::set<CanonicalHit>{{utcSeconds("2024-03-01 10:00:00"), utcSeconds("2024-03-01 10:00:10"), "ZREPORT",
                                       "PROG", {"METH||RUN", "INCL|ZINCL"}}}));
}

// A broken database must end the batch before a document is written, so that the sender never gets
// one built from only some of the tables. The missing column is in CALL_OBJS_ODATs, the table read
// last, so even a failure after three good reads leaves no file.
TEST_F(FootprintsProcessorTest, MissingDatabaseTableOrColumnFailsTheBatch)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string message;
    };
    const auto folder = testing::footprintsFolder("P1");
    for (const Case& c : {
             Case{"no database", [&] { fs::remove(folder / "Footprints.db"); },
                  "Footprints database not found: " + (folder / "Footprints.db").string()},
             Case{"no CALL_OBJS_RFCs", [] { testing::writeFootprintsDb("P1", {}, "DROP TABLE CALL_OBJS_RFCs;"); },
                  "Table missing in the footprints database: CALL_OBJS_RFCs"},
             Case{"no CALLED_PARENT",
                  [] { testing::writeFootprintsDb("P1", {}, "ALTER TABLE CALL_OBJS_ODATs DROP COLUMN CALLED_PARENT;"); },
                  "Column CALLED_PARENT of table missing in the footprints database: CALL_OBJS_ODATs"},
         }) {
        // Each case starts from a complete database and no document, and only then breaks one
        // thing; without this reset, the damage of one case would carry over into the next.
        testing::writeFootprintsDb("P1", {});
        fs::remove(jsonPath());
        c.prepare();
        FootprintsProcessor processor(pipeline, log.iLogger(), 0ns, 60s);
        try {
            processor.Process();
            // ADD_FAILURE records the failure and lets the remaining cases run, whereas FAIL would
            // leave the test here.
            ADD_FAILURE() << "no exception: " << c.what;
        } catch (const util::TableException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
        EXPECT_FALSE(fs::exists(jsonPath())) << c.what;
        // Nothing is created in place of a missing database.
        EXPECT_EQ(fs::exists(folder / "Footprints.db"), std::string(c.what) != "no database") << c.what;
    }
}

// A directory at the document path lets the temporary file be written but makes the rename over it
// fail, which separates this error from a failed write.
TEST_F(FootprintsProcessorTest, DocumentFileThatCannotBeReplacedFailsTheBatch)
{
    testing::writeFootprintsDb("P1", {});
    fs::create_directories(jsonPath());
    FootprintsProcessor processor(pipeline, log.iLogger(), 0ns, 60s);
    try {
        processor.Process();
        FAIL() << "no exception";
    } catch (const FootprintsException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Cannot replace footprints file " + jsonPath().string() + ": Is a directory"));
    }
    // Nothing but the directory is left in the folder.
    std::vector<fs::path> left;
    // Iteration order of a directory is unspecified, hence the sort below. A temporary file left
    // by the failed rename would be a third entry.
    for (const auto& entry : fs::directory_iterator(jsonPath().parent_path()))
        left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<fs::path>{"Footprints.db", "Footprints.json"}));
}

// The new content goes to a temporary file first, so a write that fails halfway must leave the old
// document untouched.
TEST_F(FootprintsProcessorTest, FailedWriteKeepsThePreviousDocumentAndLeavesNoTemporaryFile)
{
    testing::writeFootprintsDb(
        "P1", {{"CALL_OBJS_PROGs",
                {{"2024-03-01", "10:00:00", "2024-03-01", "10:00:10", "PROG", "ZREPORT", "PROG", "ZREPORT", "", ""}}}});
    fs::create_directories(jsonPath().parent_path());
    std::ofstream(jsonPath()) << "previous batch";
    // The path, pipeline and logger are fetched before the child starts, so its body works on
    // these locals alone.
    const fs::path path = jsonPath();
    const config::pipeline* p = pipeline;
    auto logger = log.iLogger();
    // Files may not grow beyond 16 bytes in the child: its write fails with EFBIG.
    const int result = testing::runInChild([&] {
        // By default SIGXFSZ kills the process that exceeds the limit; ignored, it lets the write
        // return an error that the processor can report. Signal setting and limit stay in the
        // child and do not touch the other tests.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        testing::check(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
        FootprintsProcessor processor(p, logger, 0ns, 60s);
        try {
            processor.Process();
        } catch (const FootprintsException& e) {
            testing::check(std::string(e.what()).find("Cannot write footprints file " + path.string() +
                                                      ": File too large") != std::string::npos,
                           e.what());
            // Leaving the body normally is the child's success, seen below as result 0; arriving
            // at the check after the try block means that no exception came.
            return;
        }
        testing::check(false, "no exception");
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(path), "previous batch");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path()))
        ++files;
    // Only the database and the old document may remain; a third file would be the unfinished
    // temporary one.
    EXPECT_EQ(files, 2u);
}

// A watcher killed between write and rename cannot clean up after itself, so the next run for the
// same document has to do it.
TEST_F(FootprintsProcessorTest, TheTemporaryFileOfAWatcherKilledBeforeItsRenameIsRemoved)
{
    testing::writeFootprintsDb("P1", {});
    fs::create_directories(jsonPath().parent_path());
    // Gives .Footprints.json.Ab12Cd: a dot, the document's name, another dot and six characters.
    // The name has to keep the form of the processor's temporary files, as that is how a leftover
    // is recognised.
    const fs::path leftover = jsonPath().parent_path() / ("." + jsonPath().filename().string() + ".Ab12Cd");
    std::ofstream(leftover) << "half a document";

    const auto document = process();

    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(readFile(jsonPath()), footprint::toFileText(document));
}

// A rename replaces the link itself, while opening the path for writing would go through to its
// target.
TEST_F(FootprintsProcessorTest, LinkAtTheDocumentPathIsReplacedNotFollowed)
{
    testing::writeFootprintsDb("P1", {});
    fs::create_directories(jsonPath().parent_path());
    // Writes to /dev/full fail with "no space left on device", so a processor that followed the
    // link would throw instead of passing unnoticed.
    fs::create_symlink("/dev/full", jsonPath());

    const auto document = process();

    EXPECT_FALSE(fs::is_symlink(jsonPath()));
    EXPECT_EQ(readFile(jsonPath()), footprint::toFileText(document));
}

} // namespace
} // namespace zl::abap
