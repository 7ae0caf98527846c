// The transports of a run and their object entries, read from a simulated QAS
// system in Europe/Berlin and stored in an in-memory work database.
#include "ImportedTransportTables.h"

#include "rfccpp/R3LibExceptions.h"
#include "testing/TransportFixture.h"
#include "util/AgentExceptions.h"
#include "util/testing/ProcessTimeZone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap;
using namespace zl::abap::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using std::chrono::sys_days;
using namespace std::chrono_literals;

namespace {

// The class name is padded to 30 characters, here 5 letters and 25 "=", before the include suffix;
// the first test expects ZCL_A back as the object name.
const std::string kClassInclude = "ZCL_A" + std::string(25, '=') + "CCIMP";
// The same 30-character padding, with blanks, precedes the method name, so this entry splits into
// class ZCL_A and method M9.
const std::string kDeletedMethod = "ZCL_A" + std::string(25, ' ') + "M9";
// 2024-05-01 12:00 in Berlin is 10:00 UTC.
const std::chrono::sys_seconds kStart = sys_days{std::chrono::year{2024} / 5 / 1} + 10h;

// Tests import transports into the simulated system, read them back through read(), and store them
// in a work database whose rows they query.
class ImportedTransportTablesTest : public TransportTest {
protected:
    // Each read opens a new connection and empties the log first, so later log checks see nothing
    // from before this read.
    std::unique_ptr<rfcdata::ImportedTR> read(const ResolvedTransportSelection& selection)
    {
        qas = connectQas();
        log.clear();
        return readImportedTransports(*qas, selection, log.iLogger());
    }

    // Held by the fixture so that the connection outlives the call that uses it; a second read()
    // replaces it.
    std::unique_ptr<rfccpp::RfcConn> qas;
};

} // namespace

TEST_F(ImportedTransportTablesTest, ObjectEntriesBecomeChangedAndDeletedRows)
{
    // Nine entries that between them cover the storing rules: "D" in the last field marks a
    // deletion, and LZFOOUXX is expected in neither table although its namespaced twin
    // /NS/LZFOOUXX is stored.
    importTransport("QASK900001", "20240501120000",
                    {{"CINC", kClassInclude, "", "", ""},
                     {"REPS", "ZREPORT", "", "", ""},
                     {"TABU", "ZCONFIG", "TABL", "ZCONFIG_MASTER", ""},
                     {"METH", kDeletedMethod, "", "", "D"},
                     {"PROG", "LZFOOUXX", "", "", ""},
                     {"PROG", "/NS/LZFOOUXX", "", "", ""},
                     {"PROG", "ZGONE", "", "", "D"},
                     {"TABU", "ZCONFIG", "TABL", "ZCONFIG", ""},
                     {"TABU", "ZOTHER", "TABL", "ZOTHER", ""}});
    // The import at 12:00 in Berlin falls exactly on kStart, 10:00 UTC, so this also needs the
    // start time to be inclusive.
    const auto transports = read(ImportStartTime{kStart});
    // An include entry cannot be deleted through the object list SAP returns; add one by hand.
    transports->objTransports.emplace_back(L"QASK900001");
    // An entry is spread over parallel vectors and identified by its index, so each of them must
    // grow by exactly one or the columns of the added entry no longer line up.
    transports->objTypes.emplace_back(L"INCL");
    transports->objNames.emplace_back(L"ZINCL");
    transports->objOrigTypes.emplace_back(L"INCL");
    transports->objOrigNames.emplace_back(L"ZINCL");
    transports->objDeleted.emplace_back(L"X");

    auto work = openWork();
    const auto tables = populateImportedObjects(*work, *transports, log.iLogger());

    // Ordering by rowid gives the order of insertion, which shows that the rows follow the entry
    // order. The class include is listed under CLAS ZCL_A, while ACTUAL_TYPE and ACTUAL_NAME keep
    // the entry's own CINC name.
    EXPECT_THAT(query(*work, "SELECT * FROM IMPORTED_OBJECTS ORDER BY rowid"),
                ElementsAre(ElementsAre("QASK900001", "CLAS", "ZCL_A", "CINC", kClassInclude, " "),
                            ElementsAre("QASK900001", "PROG", "ZREPORT", "REPS", "ZREPORT", " "),
                            ElementsAre("QASK900001", "TABL", "ZCONFIG", "TABL", "ZCONFIG_MASTER", " "),
                            ElementsAre("QASK900001", "PROG", "/NS/LZFOOUXX", "PROG", "/NS/LZFOOUXX", " "),
                            ElementsAre("QASK900001", "TABL", "ZCONFIG", "TABL", "ZCONFIG", " "),
                            ElementsAre("QASK900001", "TABL", "ZOTHER", "TABL", "ZOTHER", " ")));
    // The parent depends on the type: METH gets the class cut from the padded name, PROG gets an
    // empty parent, and INCL carries its own name in both columns.
    EXPECT_THAT(query(*work, "SELECT * FROM DELETED_OBJS ORDER BY rowid"),
                ElementsAre(ElementsAre("QASK900001", "METH", "ZCL_A", "M9"),
                            ElementsAre("QASK900001", "PROG", "", "ZGONE"),
                            ElementsAre("QASK900001", "INCL", "ZINCL", "ZINCL")));
    // ZCONFIG comes twice because duplicates are kept, and the entry with ZCONFIG_MASTER
    // contributes its OBJ_NAME, not its ACTUAL_NAME.
    EXPECT_THAT(tables, ElementsAre("ZCONFIG", "ZCONFIG", "ZOTHER"));
    // The column order is pinned as well, since the SELECT * checks above compare values by
    // position.
    EXPECT_THAT(query(*work, "SELECT name, type FROM pragma_table_info('IMPORTED_OBJECTS')"),
                ElementsAre(ElementsAre("TRKORR", "TEXT"), ElementsAre("OBJECT", "TEXT"),
                            ElementsAre("OBJ_NAME", "TEXT"), ElementsAre("ACTUAL_TYPE", "TEXT"),
                            ElementsAre("ACTUAL_NAME", "TEXT"), ElementsAre("OBJFUNC", "TEXT")));
    EXPECT_THAT(log.lines("info"), Contains("Populating 'IMPORTED_OBJECTS' and 'DELETED_OBJS' table"));
    EXPECT_THAT(log.lines("info"), Contains("Table IMPORTED_OBJECTS populated successfully"));
}

TEST_F(ImportedTransportTablesTest, EntriesWithoutANameAreSkippedAndATableIsRecreated)
{
    auto work = openWork();
    // A leftover table with a different column: the new rows can only be stored if the old table
    // is dropped first, and the row 'x' must be gone afterwards.
    work->exec("CREATE TABLE IMPORTED_OBJECTS (OLD TEXT); INSERT INTO IMPORTED_OBJECTS VALUES ('x');").value();
    // The two nameless entries, one live and one marked "X", must vanish from both tables; the
    // other two show that the entries after them are still stored.
    const auto reader = handMade({{"T1", "PROG", "", "PROG", "", " "},
                                  {"T1", "PROG", "", "PROG", "", "X"},
                                  {"T1", "PROG", "ZP", "PROG", "ZP", " "},
                                  {"T1", "METH", "ZCL_SHORT", "METH", "ZCL_SHORT", "X"}});
    // The result lists TABL entries only, so it is empty here although rows are stored.
    EXPECT_THAT(populateImportedObjects(*work, *reader, log.iLogger()), IsEmpty());
    EXPECT_THAT(query(*work, "SELECT OBJ_NAME FROM IMPORTED_OBJECTS"), ElementsAre(ElementsAre("ZP")));
    EXPECT_THAT(query(*work, "SELECT * FROM DELETED_OBJS"), ElementsAre(ElementsAre("T1", "METH", "ZCL_SHORT", "")))
        << "a method entry shorter than a padded class name has no method";
}

TEST_F(ImportedTransportTablesTest, TransportsKeepSapsOrderAndTheirLocalTimes)
{
    // 11:30 in Berlin is half an hour before kStart, so this transport must not be returned.
    importTransport("QASK900009", "20240501113000", {{"PROG", "ZBEFORE", "", "", ""}}); // 09:30 UTC
    importTransport("QASK900007", "20240501120000", {{"PROG", "ZP7", "", "", ""}});
    // The later import has the lower number, so sorting by number would swap the two expected
    // rows.
    importTransport("QASK900003", "20240501130000", {{"PROG", "ZP3", "", "", ""}});
    // The process runs in another zone than the SAP system. If the start were converted with the
    // process zone, 10:00 UTC would become 06:00 and the 11:30 import would be read too.
    const ProcessTimeZone newYork("America/New_York");
    const auto transports = read(ImportStartTime{kStart});
    auto work = openWork();
    populateImportedTransports(*work, *transports, log.iLogger());
    EXPECT_THAT(query(*work, "SELECT * FROM IMPORTED_TRANSPORTS ORDER BY rowid"),
                ElementsAre(ElementsAre("QASK900007", "20240501120000", "ALICE"),
                            ElementsAre("QASK900003", "20240501130000", "ALICE")));
    // The complete list is compared, so an additional info line fails the test. The start is
    // logged in UTC, while the rows above keep SAP's local time.
    EXPECT_THAT(log.lines("info"),
                ElementsAre("Retrieving transports from the RFC destination 'QAS_100' starting at '2024-05-01 "
                            "10:00:00'",
                            "Found 2 transports", "Populating IMPORTED_TRANSPORTS table",
                            "Table IMPORTED_TRANSPORTS populated successfully"));
}

TEST_F(ImportedTransportTablesTest, ATransportNumberGivesItsLastImportAndAnUnknownOneNothing)
{
    importTransport("QASK900001", "20240501120000", {{"PROG", "ZP1", "", "", ""}});
    // The same number is imported a day later; only this import may come back, not one row per
    // import.
    importTransport("QASK900001", "20240502120000", {{"PROG", "ZP1", "", "", ""}});
    const auto known = read(TransportNumber{"QASK900001"});
    ASSERT_EQ(known->trTimes.size(), 1U);
    EXPECT_EQ(util::toUtf8(known->trTimes[0]), "20240502120000");
    EXPECT_THAT(log.lines("info"), Contains("Retrieving the last import of the transport with a transport num "
                                            "'QASK900001' from the RFC destination 'QAS_100'"));

    // This read has emptied the log, so the last line checked below belongs to the unknown number.
    const auto unknown = read(TransportNumber{"QASK999999"});
    EXPECT_TRUE(unknown->trNumbers.empty());
    EXPECT_EQ(log.lines("info").back(), "No transports found");
}

TEST_F(ImportedTransportTablesTest, AFailingModuleCallReachesTheCaller)
{
    importTransport("QASK900001", "20240501120000", {{"PROG", "ZP1", "", "", ""}});
    // The fault makes the module call itself fail, which must stay distinguishable from a call
    // that succeeds and finds nothing.
    landscape.image().addFault({"/CORVA/RFC_GET_IMPORTED_TRS", 0, 10, "error", 2, "SYSTEM_FAILURE", "dump", 0});
    EXPECT_THROW(read(ImportStartTime{kStart}), rfccpp::R3LibException);
    EXPECT_THAT(log.lines("info"), Not(Contains("No transports found")));
}

TEST_F(ImportedTransportTablesTest, ASelectionWithoutValueIsRefused)
{
    struct Throwing {
        operator std::string() const { throw std::runtime_error("no"); }
    };
    ResolvedTransportSelection selection = ImportStartTime{kStart};
    // Emplacing gives up the old alternative before the new one is built, so an exception from the
    // conversion can leave the variant without a value. The standard permits that state but does
    // not promise it, hence the assertion that follows.
    EXPECT_ANY_THROW(selection.emplace<TransportNumber>(Throwing{}));
    ASSERT_TRUE(selection.valueless_by_exception());
    qas = connectQas();
    // The message matters as well as the type, so the exception is caught by hand; FAIL() covers
    // the case that nothing is thrown.
    try {
        readImportedTransports(*qas, selection, log.iLogger());
        FAIL() << "no exception";
    } catch (const util::AgentException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Unexpected resolved transport selection for build modifications."));
    }
}
