// The simulated users' activity over a generated repository, published by
// both collectors and read through the real sources, becomes exactly the
// called objects of the entry points that ran inside the window.
#include "footprints/FootprintsCollector.h"
#include "footprints/FootprintsFiles.h"

#include "rfccpp/RfcSTADCollector.h"
#include "rfccpp/RfcScmonCollector.h"
#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/Activity.h"
#include "sapsim/Dictionary.h"
#include "sapsim/ModuleStores.h"
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/sapdata/StadDataSource.h"
#include "footprints/testing/ActivitySystem.h"
#include "footprints/testing/CollectorSupport.h"
#include "footprints/testing/StagingDb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace zl::abap;
using namespace std::chrono;
namespace sim = zl::platform::sapsim;

namespace {

const sys_seconds kNow = zl::abap::testing::kActivityNow;
constexpr int kWindowSeconds = 60;

struct Call {
    std::string progName, object, objName, procType, procName, className;
};

struct Step {
    std::string rootType, rootName, taskType, tcode, report, functionName;
    int ago = 0;
    int duration = 0;
    std::vector<Call> calls;

    // The records start at now - AGO; STAD reads [start, start + length).
    bool inWindow() const { return ago >= 1 && ago <= kWindowSeconds; }
};

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string clockText(sys_seconds time)
{
    const auto day = floor<days>(time);
    const hh_mm_ss clock(time - day);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

// Where the generated source defines a FORM or CLASS: program -> name -> the
// program whose own lines define it, read from the stored lines themselves.
class SourceTruth {
public:
    explicit SourceTruth(const sim::SystemImage& image)
    {
        image.forEachRow(L"ZSIM_SOURCE", [&](const std::vector<std::string>& row) {
            std::istringstream words(upper(row.at(2)));
            std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
            for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
                std::string operand = tokens[i + 1];
                if (!operand.empty() && operand.back() == '.')
                    operand.pop_back();
                if (tokens[i] == "INCLUDE" && tokens[i + 1].back() == '.')
                    includes_[row[0]].push_back(operand);
                else if ((tokens[i] == "FORM" || tokens[i] == "CLASS") && (i == 0 || tokens[i - 1].back() == '.'))
                    own_[row[0]].insert(operand);
            }
            return true;
        });
    }

    // nullopt: not defined; "" in the program itself; else the include.
    std::optional<std::string> locate(const std::string& program, const std::string& name) const
    {
        return locateIn(program, program, name, 0);
    }

private:
    std::optional<std::string> locateIn(const std::string& main, const std::string& program, const std::string& name,
                                        int depth) const
    {
        if (const auto own = own_.find(program); own != own_.end() && own->second.contains(name))
            return program == main ? std::string() : program;
        if (const auto inc = includes_.find(program); inc != includes_.end() && depth < 16)
            for (const auto& include : inc->second)
                if (auto found = locateIn(main, include, name, depth + 1))
                    return found;
        return std::nullopt;
    }

    std::map<std::string, std::set<std::string>> own_;
    std::map<std::string, std::vector<std::string>> includes_;
};

using Rows = std::set<std::vector<std::string>>;

class FootprintsCollectorActivity : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        zl::abap::testing::publishKeyedProcessConfig();
        ContractFixture::SetUp();
        zl::abap::testing::prepareActivitySystem(landscape);
        auto image = landscape.image();
        sim::generateActivity(image, {.steps = 120, .seed = 5, .maxAgeSeconds = 120});
        steps = queuedSteps(image);
    }

    static std::vector<Step> queuedSteps(const sim::SystemImage& image)
    {
        std::map<std::string, Step> byNumber;
        image.forEachRow(L"ZSIM_ACT_STEPS", [&](const std::vector<std::string>& r) {
            byNumber[r[0]] = {r[1], r[2], r[3], r[4], r[5], r[6], std::stoi(r[10]), std::stoi(r[11]), {}};
            return true;
        });
        image.forEachRow(L"ZSIM_ACT_CALLS", [&](const std::vector<std::string>& r) {
            byNumber.at(r[0]).calls.push_back({r[2], r[3], r[4], r[5], r[6], r[7]});
            return true;
        });
        std::vector<Step> all;
        for (auto& [number, step] : byNumber)
            all.push_back(std::move(step));
        return all;
    }

    // The entry points of one kind that STAD shows inside the window.
    std::set<std::string> namesInWindow(const std::string& kind) const
    {
        std::set<std::string> names;
        for (const Step& s : steps) {
            if (!s.inWindow())
                continue;
            if (kind == "PROG" && (s.taskType == "D" || s.taskType == "S" || s.taskType == "T"))
                names.insert(s.report);
            else if (kind == "TCOD" && !s.tcode.empty())
                names.insert(s.tcode);
            else if (kind == "RFC" && !s.functionName.empty())
                names.insert(s.functionName);
            else if (kind == "ODAT" && s.rootType == "O")
                names.insert(s.rootName);
        }
        return names;
    }

    // TYPE, NAME, CALLED_TYPE, CALLED_NAME, CALLED_CLASS, CALLED_PARENT of every call
    // SCMON holds for those entry points on the day, substituted as the footprints name them.
    Rows expectedCalls(const std::string& kind, char rootType, const std::string& type, const SourceTruth& truth)
    {
        static const std::set<std::string> kept{"METH", "FUNC", "PROG", "INCL"};
        const auto names = namesInWindow(kind);
        Rows rows;
        const auto add = [&](const std::string& root, const std::string& calledType, const std::string& calledName,
                             const std::string& calledClass, const std::string& parent) {
            rows.insert({type, root, calledType, calledName, calledClass, parent});
        };
        for (const Step& s : steps) {
            if (s.rootType != std::string(1, rootType) || !names.contains(s.rootName))
                continue;
            // The entry point itself, named as a called program or module.
            if (rootType == 'S')
                add(s.rootName, "PROG", s.rootName, "", "");
            if (rootType == 'C')
                add(s.rootName, "FUNC", s.rootName, "", "");
            for (const Call& c : s.calls) {
                if (c.object == "CLAS") {
                    for (const char* section : {"CCDEF", "CCIMP", "CCMAC"})
                        add(s.rootName, "INCL", c.objName + std::string(30 - c.objName.size(), '=') + section,
                            c.className, "");
                    add(s.rootName, c.procType, c.procName, c.className, "");
                } else if (c.procType != "FORM" && c.procType != "METH") {
                    if (kept.contains(c.procType))
                        add(s.rootName, c.procType, c.procName, c.className, "");
                } else {
                    programsScanned.insert(c.progName);
                    const auto include = truth.locate(c.progName, c.procType == "FORM" ? c.procName : c.className);
                    if (!include) {
                        ++notFound;
                        continue;
                    }
                    if (!include->empty()) {
                        ++inInclude;
                        add(s.rootName, "INCL", *include, c.className, c.object == "FUGR" ? c.objName : "");
                        add(s.rootName, "PROG", *include, c.className, "");
                    }
                    if (c.procType == "METH")
                        ++localClasses;
                    if (kept.contains(c.object))
                        add(s.rootName, c.object, c.objName, c.className, "");
                }
            }
        }
        return rows;
    }

    zl::abap::testing::ActivitySystemClock clock;
    std::vector<Step> steps;
    std::set<std::string> programsScanned;
    int notFound = 0, inInclude = 0, localClasses = 0;
};

Rows rowsOf(sqlite3xt::Db& db, const std::string& sql)
{
    const auto result = db.exec(sql).value();
    return {result.rows.begin(), result.rows.end()};
}

} // namespace

TEST_F(FootprintsCollectorActivity, CalledObjectsAreExactlyTheActivityOfTheWindow)
{
    rfccpp::RfcScmonCollector(*conn, log.iLogger()).call();
    rfccpp::RfcSTADCollector(*conn, log.iLogger()).call();
    // As a batch does: the day's SCMON rows read first, then handed over pre-fetched.
    auto scmonRows = zl::abap::testing::makeStagingDb(log.iLogger());
    RfcScmonDataSource(conn.get(), log.iLogger()).FetchScmonData(*scmonRows, "20240301");

    const config::pipeline pipeline{"APP", "QAS", "PRD", "LAB", std::nullopt, "P1", false};
    FootprintsCollector collector(&pipeline, kNow - seconds(kWindowSeconds), kNow, conn.get(),
                                  std::make_unique<RfcStadDataSource>(conn.get(), log.iLogger()),
                                  std::make_unique<PreFetchedScmonDataSource>(std::move(scmonRows), log.iLogger()),
                                  log.iLogger(), {});
    collector.Init();
    EXPECT_EQ(collector.readStartTime(), "115900");
    EXPECT_EQ(collector.readTime(), "000100");
    collector.Collect();
    auto db = zl::abap::testing::openWithKey(footprintsDbPath("P1"), zl::abap::testing::configuredDbKey(),
                                             log.iLogger());

    const SourceTruth truth(landscape.image());
    struct Kind {
        const char* kind;
        char rootType;
        const char* type;
        const char* table;
    };
    for (const Kind& k : {Kind{"PROG", 'S', "PROG", "CALL_OBJS_PROGs"}, Kind{"TCOD", 'T', "TCOD", "CALL_OBJS_TCODs"},
                          Kind{"RFC", 'C', "RFC", "CALL_OBJS_RFCs"}, Kind{"ODAT", 'O', "IWSV", "CALL_OBJS_ODATs"}}) {
        const Rows expected = expectedCalls(k.kind, k.rootType, k.type, truth);
        EXPECT_FALSE(expected.empty()) << k.kind;
        EXPECT_EQ(rowsOf(*db, std::string("SELECT TYPE, NAME, CALLED_TYPE, CALLED_NAME, CALLED_CLASS, CALLED_PARENT FROM ") +
                                  k.table),
                  expected)
            << k.kind;
    }
    // The activity shows every case: definitions in includes, local classes, routines the scan cannot find.
    EXPECT_GT(inInclude, 0);
    EXPECT_GT(localClasses, 0);
    EXPECT_GT(notFound, 0);
    EXPECT_EQ(count("/CORVA/RFC_SCAN_SOURCE"), static_cast<std::int64_t>(programsScanned.size()));

    // Entry points that ran only outside the window are not there.
    std::set<std::string> outside;
    for (const Step& s : steps)
        if (!s.inWindow())
            outside.insert(s.rootName);
    for (const Step& s : steps)
        if (s.inWindow())
            outside.erase(s.rootName);
    ASSERT_FALSE(outside.empty());
    for (const auto& name : outside)
        EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM (SELECT NAME FROM CALL_OBJS_PROGs UNION ALL SELECT NAME FROM "
                              "CALL_OBJS_TCODs UNION ALL SELECT NAME FROM CALL_OBJS_RFCs UNION ALL SELECT NAME FROM "
                              "CALL_OBJS_ODATs) WHERE NAME = '" +
                                  name + "'"),
                  (Rows{{"0"}}))
            << name;

    // OData services by the name SCMON gives them.
    Rows services;
    for (const auto& name : namesInWindow("ODAT"))
        services.insert({name});
    EXPECT_EQ(rowsOf(*db, "SELECT DISTINCT NAME FROM ODATs"), services);

    // The window of each program: its first start and last end inside the window.
    std::map<std::string, std::vector<std::string>> windows;
    for (const Step& s : steps) {
        if (!s.inWindow() || !(s.taskType == "D" || s.taskType == "S" || s.taskType == "T"))
            continue;
        const sys_seconds start = kNow - seconds(s.ago), end = start + seconds(s.duration);
        auto [w, added] = windows.try_emplace(s.report, std::vector<std::string>{clockText(start), clockText(end)});
        if (!added) {
            w->second[0] = std::min(w->second[0], clockText(start));
            w->second[1] = std::max(w->second[1], clockText(end));
        }
    }
    Rows expectedWindows;
    for (const auto& [report, w] : windows)
        expectedWindows.insert({report, "2024-03-01", w[0], "2024-03-01", w[1]});
    EXPECT_EQ(rowsOf(*db, "SELECT * FROM STAD_MIN_MAX_PROGs"), expectedWindows);
}
