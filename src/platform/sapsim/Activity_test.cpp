/*
 * Exercises activity generation and the two collectors on a simulated image that holds a generated
 * repository. The tests queue steps under fixed seeds, publish them at a chosen time and read the
 * SCMON and STAD tables back as maps from field name to value. Calls have to be counted in the
 * queue before publishing, because a step and its calls leave it once both collectors have run.
 * The publishers take the time as a parameter, so these tests need no simulated clock except where
 * the clock itself is tested.
 */
#include "sapsim/Activity.h"

#include "sapsim/Generator.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SapTimestamp.h"
#include "sapsim/SimClock.h"
#include "sapsim/TestLandscape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zl::platform::sapsim;
using namespace std::chrono;

namespace {

// 1 March 2024 00:00:20 UTC: steps up to 50 seconds old fall on two days.
const sys_seconds kNow = sys_days(year{2024} / March / 1) + seconds(20);

using Row = std::map<std::string, std::string>;

// Gives each test its own landscape and a repository generated with a fixed seed, so that the
// steps have something to run. `image` is taken from `landscape` and must stay declared after it,
// because members are initialised in that order.
class ActivityTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    SystemImage image = landscape.image();

    void SetUp() override { generateRepository(image, {.tadirRows = 3000, .seed = 3}); }

    // An undefined table gives an empty list, just like a table without rows, so a misspelt name
    // does not fail here.
    std::vector<Row> rows(const wchar_t* table) const
    {
        std::vector<Row> result;
        const auto definition = image.tableDefinition(table);
        if (!definition)
            return result;
        image.forEachRow(table, [&](const std::vector<std::string>& values) {
            // A stored row may hold fewer values than the table has fields. The missing ones
            // become empty text, so `at` finds every field of the definition.
            Row row;
            for (std::size_t i = 0; i < definition->fields.size(); ++i)
                row[std::string(definition->fields[i].name.begin(), definition->fields[i].name.end())] =
                    i < values.size() ? values[i] : "";
            result.push_back(std::move(row));
            return true;
        });
        return result;
    }
    std::vector<Row> stad(const wchar_t* resultTable) const { return rows(stadStoreTable(resultTable).name.c_str()); }

    std::int64_t queuedCalls() const
    {
        std::int64_t calls = 0;
        for (const auto& call : rows(L"ZSIM_ACT_CALLS"))
            calls += std::stoll(call.at("CALLS"));
        return calls;
    }
    std::int64_t scmonCounters() const
    {
        std::int64_t sum = 0;
        for (const auto& row : rows(L"SCMON_VDATA"))
            sum += std::stoll(row.at("COUNTER"));
        return sum;
    }

    // SCMON runs first and stamps the steps; STAD then takes over those stamps.
    void publishBoth(sys_seconds now)
    {
        publishScmonActivity(image, now);
        publishStadActivity(image, image.attributes(), now);
    }
};

// Whether a STAD record of the root's kind started on the slice's day.
bool hasStadRecord(const Row& scmon, const std::vector<Row>& all, const std::vector<Row>& rfc,
                   const std::vector<Row>& web)
{
    const std::string& root = scmon.at("ROOTNAME");
    const std::string& day = scmon.at("SLICESTART");
    const auto any = [&](const std::vector<Row>& records, auto matches) {
        return std::any_of(records.begin(), records.end(),
                           [&](const Row& r) { return r.at("STARTDATE") == day && matches(r); });
    };
    const char type = scmon.at("ROOTTYPE").at(0);
    // The root type decides where a match is sought: S compares the report name and accepts three
    // task types, T compares the transaction code, C looks in the RFC records and O in the web
    // records. An unknown type matches nothing, so the calling test fails.
    switch (type) {
    case 'S':
        return any(all, [&](const Row& r) {
            return r.at("REPORT") == root && std::set<std::string>{"D", "S", "T"}.contains(r.at("TASKTYPE"));
        });
    case 'T': return any(all, [&](const Row& r) { return r.at("TCODE") == root; });
    case 'C': return any(rfc, [&](const Row& r) { return r.at("FUNCTION_NAME") == root; });
    case 'O':
        return any(web, [&](const Row& r) {
            // The service is the path segment after the prefix: /sap/opu/odata/sap/ZSRV/Items
            // gives ZSRV, which has to equal the root /SAP/ZSRV/0001.
            const std::string prefix = "/sap/opu/odata/sap/";
            const std::string& path = r.at("PATH");
            const std::string service = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
            return path.starts_with(prefix) && "/SAP/" + service + "/0001" == root;
        });
    default: return false;
    }
}

} // namespace

TEST_F(ActivityTest, EveryScmonRootHasStadRecordsOfItsKindOnTheSameDay)
{
    generateActivity(image, {.steps = 300, .seed = 5, .maxAgeSeconds = 50});
    // Read before publishing, because the queue is empty afterwards; the SCMON counters must add
    // up to this number.
    const std::int64_t calls = queuedCalls();
    publishBoth(kNow);

    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 0);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_CALLS"), 0);
    EXPECT_EQ(scmonCounters(), calls);
    EXPECT_EQ(image.rowCount(L"ZSIM_STAD_ALL"), 300);

    const auto all = stad(L"ALL_STATS"), rfc = stad(L"RFC_STATS"), web = stad(L"WEB_STATS");
    std::set<std::string> rootTypes, days;
    for (const auto& row : rows(L"SCMON_VDATA")) {
        EXPECT_TRUE(hasStadRecord(row, all, rfc, web)) << row.at("ROOTTYPE") << ' ' << row.at("ROOTNAME");
        EXPECT_EQ(row.at("SLICEEND"), row.at("SLICESTART"));
        rootTypes.insert(row.at("ROOTTYPE"));
        days.insert(row.at("SLICESTART"));
    }
    // A std::set iterates in sorted order, so ElementsAre can list the types and days in ascending
    // order.
    EXPECT_THAT(rootTypes, ::testing::ElementsAre("C", "O", "S", "T"));
    EXPECT_THAT(days, ::testing::ElementsAre("20240229", "20240301"));
    for (const auto& record : all) {
        const auto start = *parseSapTimestamp(record.at("STARTDATE") + record.at("STARTTIME"));
        EXPECT_LE(start, kNow);
        EXPECT_GE(start, kNow - seconds(50));
        // Date and time join to 14 digits of fixed width, so comparing the texts compares the
        // times, even across midnight.
        EXPECT_GE(record.at("ENDDATE") + record.at("ENDTIME"), record.at("STARTDATE") + record.at("STARTTIME"));
    }
    EXPECT_FALSE(rfc.empty());
    EXPECT_FALSE(web.empty());
}

TEST_F(ActivityTest, RepeatedActivityRaisesTheCountersOfTheSameRows)
{
    generateActivity(image, {.steps = 40, .seed = 9, .maxAgeSeconds = 0});
    const std::int64_t calls = queuedCalls();
    publishBoth(kNow);
    const std::int64_t scmonRows = image.rowCount(L"SCMON_VDATA");

    // The same seed over an unchanged repository queues the same steps again. Five seconds later
    // is still the same day, so SCMON adds to its existing rows, while STAD gets a record per
    // step: 40 + 40 = 80.
    generateActivity(image, {.steps = 40, .seed = 9, .maxAgeSeconds = 0});
    publishBoth(kNow + seconds(5));
    EXPECT_EQ(image.rowCount(L"SCMON_VDATA"), scmonRows);
    EXPECT_EQ(scmonCounters(), 2 * calls);
    EXPECT_EQ(image.rowCount(L"ZSIM_STAD_ALL"), 80);
}

TEST_F(ActivityTest, EachCollectorPublishesAStepOnceAtItsFirstStamp)
{
    generateActivity(image, {.steps = 20, .seed = 2, .maxAgeSeconds = 10});
    EXPECT_EQ(publishScmonActivity(image, kNow), 20);
    // The steps are still queued for STAD, but SCMON has already published them and must not count
    // them twice.
    EXPECT_EQ(publishScmonActivity(image, kNow), 0);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 20); // STAD has not seen them yet
    EXPECT_EQ(image.rowCount(L"ZSIM_STAD_ALL"), 0);

    // The workload collector runs an hour later: the records keep the steps' own times.
    EXPECT_EQ(publishStadActivity(image, image.attributes(), kNow + hours(1)), 20);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 0);
    for (const auto& record : stad(L"ALL_STATS")) {
        const auto start = *parseSapTimestamp(record.at("STARTDATE") + record.at("STARTTIME"));
        EXPECT_GE(start, kNow - seconds(10));
        EXPECT_LE(start, kNow);
    }
}

// The collectors take turns while activity keeps coming: each step leaves the
// queue, with its calls, once both have published it, and only then.
TEST_F(ActivityTest, CollectorsTakingTurnsEmptyTheQueue)
{
    // In round 1 SCMON publishes 7 steps and they wait for STAD. In round 2 STAD publishes those
    // and 7 new ones, 14 in all, and the first 7 leave. In round 3 SCMON publishes the 7 left over
    // and 7 new ones. Each round therefore ends with 7 queued.
    std::int64_t calls = 0;
    for (std::uint32_t round = 1; round <= 3; ++round) {
        // Calls of the previous round may still be queued, so the difference is what this round
        // added.
        const std::int64_t before = queuedCalls();
        generateActivity(image, {.steps = 7, .seed = round, .maxAgeSeconds = 0});
        calls += queuedCalls() - before;
        if (round % 2)
            EXPECT_EQ(publishScmonActivity(image, kNow), round == 1 ? 7 : 14);
        else
            EXPECT_EQ(publishStadActivity(image, image.attributes(), kNow), 14);
        EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 7) << round;
    }
    EXPECT_EQ(publishStadActivity(image, image.attributes(), kNow), 7);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 0);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_CALLS"), 0);
    EXPECT_EQ(image.rowCount(L"ZSIM_STAD_ALL"), 21);
    EXPECT_EQ(scmonCounters(), calls);
}

TEST_F(ActivityTest, StepsStartBetweenTheLeastAndTheGreatestAge)
{
    generateActivity(image, {.steps = 30, .seed = 4, .maxAgeSeconds = 5, .minAgeSeconds = 3});
    EXPECT_EQ(publishStadActivity(image, image.attributes(), kNow), 30);
    // The set drops repeated times. With 30 steps over three possible seconds, the fixed seed has
    // to reach each of them, both limits included.
    std::set<sys_seconds> starts;
    for (const auto& record : stad(L"ALL_STATS"))
        starts.insert(*parseSapTimestamp(record.at("STARTDATE") + record.at("STARTTIME")));
    EXPECT_EQ(starts, (std::set<sys_seconds>{kNow - seconds(5), kNow - seconds(4), kNow - seconds(3)}));
    EXPECT_THROW(generateActivity(image, {.steps = 1, .maxAgeSeconds = 2, .minAgeSeconds = 3}),
                 std::invalid_argument);
}

TEST_F(ActivityTest, TheSystemClockRunsItsOffsetAhead)
{
    // The 700 milliseconds check that the clock is cut to whole seconds, and the negative offset
    // that a system may also run behind.
    setSimClock([] { return system_clock::time_point(kNow) + milliseconds(700); });
    SystemAttributes system = image.attributes();
    system.clockOffsetSeconds = -3600;
    EXPECT_EQ(systemUtcNow(system), kNow - hours(1));
    // The clock is set through a free function, not through the landscape, so it is handed back
    // before other tests run.
    setSimClock({});
}

// Stands outside the fixture, whose SetUp would generate a repository.
TEST(Activity, AnImageWithoutRepositoryHasNothingToRun)
{
    TestLandscape landscape;
    auto image = landscape.image();
    try {
        generateActivity(image, {.steps = 5});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no reports, transactions, function modules or OData services"));
    }
    // The refused call must leave no queue table behind, and publishing without one counts 0
    // steps.
    EXPECT_FALSE(image.tableDefinition(L"ZSIM_ACT_STEPS"));
    EXPECT_EQ(publishScmonActivity(image, kNow), 0);
}

TEST(SapTimestamp, FormatsAndParsesTheCalendarFields)
{
    // The cases cover the epoch, a leap day, the years 1 and 9999, and one second before the
    // epoch. That last time is negative, so rounding towards zero when splitting off the day would
    // give the wrong date.
    const struct {
        sys_seconds time;
        const char* text;
    } cases[] = {
        {sys_days{1970y / January / 1}, "19700101000000"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "20240229235959"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s, "19691231235959"},
        {sys_days{9999y / December / 31} + 1s, "99991231000001"},
        {sys_days{1y / January / 1}, "00010101000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sapTimestamp(c.time), c.text);
        EXPECT_EQ(parseSapTimestamp(c.text), c.time) << c.text;
    }
}
