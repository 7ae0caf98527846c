#include "sapsim/Activity.h"

#include "sapsim/AbapNames.h"
#include "sapsim/AbapSource.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SapTimestamp.h"
#include "sapsim/SimClock.h"
#include "win/Unicode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zl::platform::sapsim {

namespace {

// Field positions of the queue tables (ModuleStores.cpp defines them in this order).
enum StepField : std::size_t {
    kStepNo, kRootType, kRootName, kTaskType, kTcode, kReport, kFunctionName, kPath, kAccount, kMandt, kAgo,
    kDuration, kStamp, kScmonDone, kStadDone, kStepFields
};
enum CallField : std::size_t {
    kCallStepNo, kCallNo, kProgName, kObject, kObjName, kProcType, kProcName, kClassName, kCallCount, kCallFields
};

constexpr const wchar_t* kSteps = L"ZSIM_ACT_STEPS";
constexpr const wchar_t* kCalls = L"ZSIM_ACT_CALLS";
constexpr const wchar_t* kScmon = L"SCMON_VDATA";

std::string digits(std::int64_t value, int width)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

void defineWhenMissing(SystemImage& image, const TableDefinition& definition)
{
    if (!image.tableDefinition(definition.name))
        image.defineTable(definition);
}

// ---- the repository the users run ----

struct FunctionModule {
    std::string name, program, group;
};

struct RunnableRepository {
    std::vector<std::string> reports, transactions, services, classes;
    std::vector<FunctionModule> functions;
    std::map<std::string, std::string> transactionPrograms; // TSTC
};

// Each row's values of the named fields (empty where the table lacks one).
void forEachRowFields(const SystemImage& image, const wchar_t* table, const std::vector<const wchar_t*>& fields,
                      const std::function<void(const std::vector<std::string>&)>& visit)
{
    const auto definition = image.tableDefinition(table);
    if (!definition)
        return;
    std::vector<std::optional<std::size_t>> at;
    for (const wchar_t* field : fields)
        at.push_back(definition->fieldIndex(field));
    std::vector<std::string> values(fields.size());
    image.forEachRow(table, [&](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < at.size(); ++i)
            values[i] = at[i] && *at[i] < row.size() ? row[*at[i]] : std::string();
        visit(values);
        return true;
    });
}

// SAPLFG -> FG, /NS/SAPLFG -> /NS/FG.
std::string functionGroupOf(const std::string& program)
{
    const auto at = program.find("SAPL");
    return at == std::string::npos ? program : program.substr(0, at) + program.substr(at + 4);
}

RunnableRepository readRepository(const SystemImage& image)
{
    RunnableRepository r;
    forEachRowFields(image, L"TADIR", {L"PGMID", L"OBJECT", L"OBJ_NAME"}, [&](const auto& v) {
        if (v[0] != "R3TR")
            return;
        if (v[1] == "PROG")
            r.reports.push_back(v[2]);
        else if (v[1] == "TRAN")
            r.transactions.push_back(v[2]);
        else if (v[1] == "CLAS")
            r.classes.push_back(v[2]);
        else if (v[1] == "IWSV" && !v[2].starts_with("/")) // a namespace changes the service's path
            r.services.push_back(v[2]);
    });
    forEachRowFields(image, L"TFDIR", {L"FUNCNAME", L"PNAME"},
                     [&](const auto& v) { r.functions.push_back({v[0], v[1], functionGroupOf(v[1])}); });
    forEachRowFields(image, L"TSTC", {L"TCODE", L"PGMNA"}, [&](const auto& v) { r.transactionPrograms[v[0]] = v[1]; });
    return r;
}

// ---- generating steps ----

struct Call {
    std::string progName, object, objName, procType, procName, className;
    int calls = 1;
};

struct Step {
    std::string rootType, rootName, taskType, tcode, report, functionName, path;
    std::vector<Call> calls;
};

class StepMaker {
public:
    StepMaker(const SystemImage& image, const RunnableRepository& repository, std::uint32_t seed)
        : image_(image), repo_(repository), random_(seed)
    {
        if (!repo_.reports.empty())
            kinds_.push_back(&StepMaker::reportStep);
        if (!repo_.transactions.empty() && !repo_.reports.empty())
            kinds_.push_back(&StepMaker::transactionStep);
        if (!repo_.functions.empty())
            kinds_.push_back(&StepMaker::rfcStep);
        if (!repo_.services.empty() && !repo_.classes.empty())
            kinds_.push_back(&StepMaker::serviceStep);
        if (kinds_.empty())
            throw std::invalid_argument("the image has no reports, transactions, function modules or OData services "
                                        "to run (sapsim generate makes a repository)");
    }

    Step next() { return (this->*kinds_[below(kinds_.size())])(); }

private:
    using Kind = Step (StepMaker::*)();

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
    int times() { return 1 + static_cast<int>(below(5)); }

    // The FORM routines and local classes a program's stored source defines.
    struct Definitions {
        std::vector<std::string> forms, classes;
    };
    const Definitions& definitionsOf(const std::string& program)
    {
        auto [entry, added] = definitions_.try_emplace(program);
        if (added) {
            std::set<std::string> classes;
            for (const auto& statement : scanStoredSource(image_, utf8ToWide(program))) {
                if (statement.name == L"FORM" && !statement.parameter.empty())
                    entry->second.forms.push_back(wideToUtf8(statement.parameter));
                else if (statement.name == L"CLASS" && classes.insert(wideToUtf8(statement.parameter)).second)
                    entry->second.classes.push_back(wideToUtf8(statement.parameter));
            }
        }
        return entry->second;
    }

    Call programCall(const std::string& report) { return {report, "PROG", report, "PROG", report, "", times()}; }
    // A routine of the program's source; without stored source one the scan cannot find.
    Call formCall(const std::string& report)
    {
        const auto& forms = definitionsOf(report).forms;
        const std::string form = forms.empty() ? "F_" + digits(1 + static_cast<std::int64_t>(below(20)), 2) : pick(forms);
        return {report, "PROG", report, "FORM", form, "", times()};
    }
    // Procedures of a function group's own source: a routine or a local class's method.
    void addGroupCallees(Step& step, const FunctionModule& f)
    {
        const Definitions& group = definitionsOf(f.program);
        if (!group.forms.empty() && chance(40))
            step.calls.push_back({f.program, "FUGR", f.group, "FORM", pick(group.forms), "", times()});
        if (!group.classes.empty() && chance(30))
            step.calls.push_back({f.program, "FUGR", f.group, "METH", "RUN", pick(group.classes), times()});
    }
    Call functionCall(const FunctionModule& f) { return {f.program, "FUGR", f.group, "FUNC", f.name, "", times()}; }
    Call methodCall(const std::string& className)
    {
        std::vector<std::string> methods;
        forMethods(className, methods);
        const std::string method = methods.empty() ? "METHOD_01" : pick(methods);
        return {poolInclude(className, "CP"), "CLAS", className, "METH", method, className, times()};
    }
    void forMethods(const std::string& className, std::vector<std::string>& methods) const
    {
        if (!image_.tableDefinition(L"TMDIR"))
            return;
        image_.forEachRowWithKey(L"TMDIR", {className}, [&](const std::vector<std::string>& row) {
            if (row.size() > 2 && row[1] != "0" && !row[2].empty())
                methods.push_back(row[2]);
            return true;
        });
    }
    // What a program calls beyond itself.
    void addCallees(Step& step, const std::string& report)
    {
        if (chance(50))
            step.calls.push_back(formCall(report));
        if (const auto& classes = definitionsOf(report).classes; !classes.empty() && chance(40))
            step.calls.push_back({report, "PROG", report, "METH", "RUN", pick(classes), times()});
        if (!repo_.functions.empty() && chance(50))
            step.calls.push_back(functionCall(pick(repo_.functions)));
        if (!repo_.classes.empty() && chance(40))
            step.calls.push_back(methodCall(pick(repo_.classes)));
    }

    // Dialog, background and RFC steps run reports.
    Step reportStep()
    {
        static const std::vector<std::string> taskTypes{"D", "S", "T"};
        const std::string report = pick(repo_.reports);
        Step step{"S", report, pick(taskTypes), "", report, "", "", {programCall(report)}};
        addCallees(step, report);
        return step;
    }
    Step transactionStep()
    {
        const std::string tcode = pick(repo_.transactions);
        const auto known = repo_.transactionPrograms.find(tcode);
        const std::string report = known != repo_.transactionPrograms.end() ? known->second : pick(repo_.reports);
        Step step{"T", tcode, "D", tcode, report, "", "", {programCall(report)}};
        addCallees(step, report);
        return step;
    }
    Step rfcStep()
    {
        const FunctionModule& f = pick(repo_.functions);
        Step step{"C", f.name, "T", "", f.program, f.name, "", {functionCall(f)}};
        addGroupCallees(step, f);
        if (!repo_.classes.empty() && chance(40))
            step.calls.push_back(methodCall(pick(repo_.classes)));
        return step;
    }
    // An OData request runs the service's data provider class.
    Step serviceStep()
    {
        const std::string service = pick(repo_.services);
        return {"O", "/SAP/" + service + "/0001", "H", "", "", "", "/sap/opu/odata/sap/" + service + "/Items",
                {methodCall(pick(repo_.classes))}};
    }

    const SystemImage& image_;
    const RunnableRepository& repo_;
    std::mt19937_64 random_;
    std::vector<Kind> kinds_;
    std::map<std::string, Definitions> definitions_;
};

std::int64_t nextStepNumber(const SystemImage& image)
{
    std::int64_t last = 0;
    image.forEachRow(kSteps, [&](const std::vector<std::string>& row) {
        last = std::stoll(row.at(kStepNo));
        return true;
    });
    return last + 1;
}

// ---- publishing ----

using Rows = std::vector<std::vector<std::string>>;

// The queued calls of the steps `pending` holds, by step number, from one scan of the queue.
std::map<std::string, Rows, std::less<>> callsOfSteps(const SystemImage& image, const Rows& pending)
{
    std::map<std::string, Rows, std::less<>> calls;
    for (const auto& step : pending)
        calls.try_emplace(step[kStepNo]);
    image.scanRows(kCalls, {}, [&](std::string_view, std::string_view fields) {
        const auto stepNo = fields.substr(0, fields.find(kValueSeparator));
        if (const auto it = calls.find(stepNo); it != calls.end()) {
            it->second.push_back(splitValues(fields));
            it->second.back().resize(kCallFields);
        }
        return true;
    });
    return calls;
}

enum class WithCalls : bool { No, Yes };

// Runs `publishStep(step, calls)` for every queued step that `done` does not
// mark yet, stamping it first, then `finish()`; drops the steps both
// collectors have published. The calls are read only when `withCalls` asks
// for them.
template <typename Publish, typename Finish>
std::int64_t publishQueued(SystemImage& image, std::chrono::sys_seconds now, StepField done, WithCalls withCalls,
                           Publish publishStep, Finish finish)
{
    if (!image.findTableDefinition(kSteps) || !image.findTableDefinition(kCalls))
        return 0;
    const ScopedCacheSize cache(image.database(), 32 * 1024);
    SqlTransaction tx(image.database());
    Rows pending;
    std::vector<std::size_t> queuePositions;
    std::size_t position = 0;
    image.forEachRow(kSteps, [&](const std::vector<std::string>& row) {
        if (row.size() <= static_cast<std::size_t>(done) || row[done].empty()) {
            pending.push_back(row);
            pending.back().resize(kStepFields);
            queuePositions.push_back(position);
        }
        ++position;
        return true;
    });
    if (pending.empty())
        return 0;
    std::map<std::string, Rows, std::less<>> calls;
    if (withCalls == WithCalls::Yes)
        calls = callsOfSteps(image, pending);
    const Rows noCalls;
    // Finished steps next to each other in the queue leave it as one key range.
    std::vector<std::pair<std::string, std::string>> finishedRuns;
    std::optional<std::size_t> lastFinished;
    auto steps = image.rowWriter(kSteps);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto& step = pending[i];
        if (step[kStamp].empty())
            step[kStamp] = sapTimestamp(now - std::chrono::seconds(std::stoll(step[kAgo].empty() ? "0" : step[kAgo])));
        const auto stepCalls = calls.find(step[kStepNo]);
        publishStep(step, stepCalls == calls.end() ? noCalls : stepCalls->second);
        step[done] = "X";
        if (!step[kScmonDone].empty() && !step[kStadDone].empty()) {
            if (lastFinished && *lastFinished + 1 == queuePositions[i])
                finishedRuns.back().second = step[kStepNo];
            else
                finishedRuns.emplace_back(step[kStepNo], step[kStepNo]);
            lastFinished = queuePositions[i];
        } else {
            steps.add(step);
        }
    }
    finish();
    for (const auto& [first, last] : finishedRuns) {
        image.deleteRowsWithKeyBetween(kCalls, {first}, {last});
        image.deleteRowsWithKeyBetween(kSteps, {first}, {last});
    }
    tx.commit();
    return static_cast<std::int64_t>(pending.size());
}

// The SCMON_VDATA fields the monitor writes (kV...).
enum ScmonField : std::size_t {
    kVTrigId, kVSubId, kVSliceId, kVSliceStart, kVSliceEnd, kVSliceGroupId, kVRootType, kVRootName, kVProgName,
    kVObject, kVObjName, kVProcType, kVProcName, kVClassName, kVCounter, kVSummation, kScmonFields
};
constexpr std::array<const wchar_t*, kScmonFields> kScmonFieldNames{
    L"TRIGID",   L"SUBID",  L"SLICEID",  L"SLICESTART", L"SLICEEND", L"SLICEGROUPID", L"ROOTTYPE",  L"ROOTNAME",
    L"PROGNAME", L"OBJECT", L"OBJ_NAME", L"PROCTYPE",   L"PROCNAME", L"CLASSNAME",    L"COUNTER",   L"SUMMATION"};

// SCMON_VDATA's rows by field name, with the ids the monitor gives roots
// (TRIGID), procedures under a root (SUBID) and day slices (SLICEID).
class ScmonTable {
public:
    explicit ScmonTable(SystemImage& image)
        : definition_(*image.tableDefinition(kScmon)), writer_(image.rowWriter(kScmon))
    {
        for (std::size_t field = 0; field < kScmonFields; ++field)
            at_[field] = definition_.fieldIndex(kScmonFieldNames[field]);
        image.forEachRow(kScmon, [&](const std::vector<std::string>& stored) {
            auto row = stored;
            row.resize(definition_.fields.size());
            const std::int64_t trig = number(row, kVTrigId), sub = number(row, kVSubId);
            roots_[rootKey(text(row, kVRootType), text(row, kVRootName))] = trig;
            procedures_[procedureKey(trig, row)] = sub;
            lastTrig_ = std::max(lastTrig_, trig);
            lastSub_[trig] = std::max(lastSub_[trig], sub);
            rows_[{trig, sub, number(row, kVSliceId)}] = row;
            return true;
        });
    }

    void add(const std::vector<std::string>& step, const std::vector<std::string>& call)
    {
        const std::string day = step[kStamp].substr(0, 8);
        const auto sliceDay = std::chrono::floor<std::chrono::days>(*parseSapTimestamp(day + "000000"));
        const std::int64_t slice = sliceDay.time_since_epoch().count();

        auto root = roots_.try_emplace(rootKey(step[kRootType], step[kRootName]), lastTrig_ + 1).first;
        lastTrig_ = std::max(lastTrig_, root->second);
        const std::int64_t trig = root->second;

        std::vector<std::string> row(definition_.fields.size());
        set(row, kVTrigId, std::to_string(trig));
        set(row, kVSliceId, std::to_string(slice));
        set(row, kVSliceStart, day);
        set(row, kVSliceEnd, day);
        set(row, kVSliceGroupId, "1");
        set(row, kVRootType, step[kRootType]);
        set(row, kVRootName, step[kRootName]);
        set(row, kVProgName, call[kProgName]);
        set(row, kVObject, call[kObject]);
        set(row, kVObjName, call[kObjName]);
        set(row, kVProcType, call[kProcType]);
        set(row, kVProcName, call[kProcName]);
        set(row, kVClassName, call[kClassName]);
        set(row, kVSummation, "0");

        auto procedure = procedures_.try_emplace(procedureKey(trig, row), lastSub_[trig] + 1).first;
        lastSub_[trig] = std::max(lastSub_[trig], procedure->second);
        set(row, kVSubId, std::to_string(procedure->second));

        auto& stored = rows_[{trig, procedure->second, slice}];
        const std::int64_t counter = (stored.empty() ? 0 : number(stored, kVCounter)) + std::stoll(call[kCallCount]);
        set(row, kVCounter, std::to_string(counter));
        stored = row;
        changed_.insert({trig, procedure->second, slice});
    }

    // Writes each row the publication changed once, however often it was raised.
    void write()
    {
        for (const auto& key : changed_)
            writer_.add(rows_.at(key));
        changed_.clear();
    }

private:
    static std::string rootKey(const std::string& type, const std::string& name) { return type + '\x1f' + name; }
    std::string procedureKey(std::int64_t trig, const std::vector<std::string>& row) const
    {
        std::string key = std::to_string(trig);
        for (const ScmonField field : {kVProcType, kVProcName, kVProgName, kVClassName, kVObject, kVObjName})
            key += '\x1f' + text(row, field);
        return key;
    }
    std::string text(const std::vector<std::string>& row, ScmonField field) const
    {
        const auto at = at_[field];
        return at ? row[*at] : std::string();
    }
    std::int64_t number(const std::vector<std::string>& row, ScmonField field) const
    {
        const std::string value = text(row, field);
        return value.empty() ? 0 : std::stoll(value);
    }
    void set(std::vector<std::string>& row, ScmonField field, const std::string& value) const
    {
        if (const auto at = at_[field])
            row[*at] = value;
    }

    TableDefinition definition_;
    std::array<std::optional<std::size_t>, kScmonFields> at_; // where the table has each field
    SystemImage::RowWriter writer_;
    std::map<std::string, std::int64_t> roots_;
    std::map<std::string, std::int64_t> procedures_;
    std::map<std::int64_t, std::int64_t> lastSub_;
    std::int64_t lastTrig_ = 0;
    using RowId = std::tuple<std::int64_t, std::int64_t, std::int64_t>; // TRIGID, SUBID, SLICEID
    std::map<RowId, std::vector<std::string>> rows_;
    std::set<RowId> changed_;
};

// The STAD records of steps: ALL_STATS always, RFC_STATS for a remote
// function call, WEB_STATS for an HTTP request.
class StadWriter {
public:
    StadWriter(SystemImage& image, const SystemAttributes& system)
        : system_(system), all_(writerOf(image, L"ALL_STATS")), rfc_(writerOf(image, L"RFC_STATS")),
          web_(writerOf(image, L"WEB_STATS"))
    {
    }

    void add(const std::vector<std::string>& step)
    {
        const auto start = *parseSapTimestamp(step[kStamp]);
        const std::string end =
            sapTimestamp(start + std::chrono::seconds(std::stoll(step[kDuration].empty() ? "0" : step[kDuration])));
        const std::string host = system_.hosts.empty() ? "sapsim" : system_.hosts.front();
        char transId[40];
        std::snprintf(transId, sizeof transId, "%016llX%016llX",
                      static_cast<unsigned long long>(start.time_since_epoch().count()),
                      static_cast<unsigned long long>(std::stoll(step[kStepNo])));
        const std::vector<std::string> common{step[kStamp].substr(0, 8), step[kStamp].substr(8),
                                              host + "_" + system_.sysId + "_" + system_.sysnr, transId, "0001",
                                              end.substr(0, 8), end.substr(8), step[kTcode], step[kReport],
                                              step[kTaskType], step[kTcode].empty() ? "" : "0100", step[kAccount],
                                              step[kMandt]};
        const auto withMore = [&](std::initializer_list<std::string> more) {
            auto row = common;
            row.insert(row.end(), more);
            return row;
        };
        all_.add(common);
        if (!step[kFunctionName].empty())
            rfc_.add(withMore({step[kFunctionName], step[kReport], transId, "", step[kStamp]}));
        if (!step[kPath].empty())
            web_.add(withMore({transId, "", host, "GET", step[kPath]}));
    }

private:
    static SystemImage::RowWriter writerOf(SystemImage& image, const wchar_t* result)
    {
        const TableDefinition store = stadStoreTable(result);
        defineWhenMissing(image, store);
        return image.rowWriter(store.name);
    }

    const SystemAttributes& system_;
    SystemImage::RowWriter all_;
    SystemImage::RowWriter rfc_;
    SystemImage::RowWriter web_;
};

} // namespace

void generateActivity(SystemImage& image, const ActivityOptions& options)
{
    if (options.steps < 1 || options.steps > kMaxActivitySteps)
        throw std::invalid_argument("the number of steps must lie between 1 and " + std::to_string(kMaxActivitySteps));
    if (options.maxAgeSeconds < 0 || options.minAgeSeconds < 0)
        throw std::invalid_argument("the age of a step may not be negative");
    if (options.minAgeSeconds > options.maxAgeSeconds)
        throw std::invalid_argument("the least age of a step may not exceed its greatest");
    const RunnableRepository repository = readRepository(image);
    StepMaker maker(image, repository, options.seed);
    std::vector<std::pair<std::string, std::string>> accounts; // client, user
    for (const auto& user : image.users())
        accounts.emplace_back(user.client, user.name);
    if (accounts.empty())
        accounts.emplace_back("000", "DDIC");

    SqlTransaction tx(image.database());
    defineWhenMissing(image, *standardTable(kScmon));
    for (const auto& table : stadResultTables())
        defineWhenMissing(image, stadStoreTable(table));
    defineWhenMissing(image, activityStepStoreTable());
    defineWhenMissing(image, activityCallStoreTable());
    auto steps = image.rowWriter(kSteps);
    auto calls = image.rowWriter(kCalls);
    std::mt19937_64 random(options.seed ^ 0x5eedULL);
    const auto below = [&](std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random); };
    std::int64_t number = nextStepNumber(image);
    for (std::int64_t i = 0; i < options.steps; ++i, ++number) {
        const Step step = maker.next();
        const auto& [client, user] = accounts[static_cast<std::size_t>(below(static_cast<std::int64_t>(accounts.size())))];
        const std::string stepNo = digits(number, 10);
        steps.add({stepNo, step.rootType, step.rootName, step.taskType, step.tcode, step.report, step.functionName,
                   step.path, user, client, std::to_string(options.minAgeSeconds + below(options.maxAgeSeconds - options.minAgeSeconds + 1)),
                   std::to_string(below(4)), "", "", ""});
        for (std::size_t c = 0; c < step.calls.size(); ++c) {
            const Call& call = step.calls[c];
            calls.add({stepNo, digits(static_cast<std::int64_t>(c + 1), 4), call.progName, call.object, call.objName,
                       call.procType, call.procName, call.className, std::to_string(call.calls)});
        }
    }
    tx.commit();
}

std::chrono::sys_seconds systemUtcNow(const SystemAttributes& system)
{
    return std::chrono::floor<std::chrono::seconds>(simNow()) + std::chrono::seconds(system.clockOffsetSeconds);
}

std::int64_t publishScmonActivity(SystemImage& image, std::chrono::sys_seconds now)
{
    if (!image.tableDefinition(kScmon))
        return 0;
    std::optional<ScmonTable> scmon;
    return publishQueued(
        image, now, kScmonDone, WithCalls::Yes,
        [&](const auto& step, const auto& stepCalls) {
            if (!scmon)
                scmon.emplace(image);
            for (const auto& call : stepCalls)
                scmon->add(step, call);
        },
        [&] {
            if (scmon)
                scmon->write();
        });
}

std::int64_t publishStadActivity(SystemImage& image, const SystemAttributes& system, std::chrono::sys_seconds now)
{
    std::optional<StadWriter> stad;
    return publishQueued(
        image, now, kStadDone, WithCalls::No,
        [&](const auto& step, const auto&) {
            if (!stad)
                stad.emplace(image, system);
            stad->add(step);
        },
        [] {});
}

} // namespace zl::platform::sapsim
