/*
 * Answers backend requests from records kept in memory under one mutex. Operations that read a
 * body or query run inside guarded, where small reader functions throw BadRequest and the refusal
 * becomes a 400 reply. Input is checked in full before the lock is taken and before a record
 * changes, so a 400 leaves the state as it was. Build sessions and test executions are linked by
 * application, branch and build name when an execution opens; later uploads and events find their
 * record by build session id, execution id or lab id.
 */
#include "backendsim/BackendState.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zl::platform::backendsim {

using nlohmann::json;

namespace {

// A request the backend refuses with 400 and this reason.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only BadRequest becomes a reply; other exceptions pass through to the caller. A lock taken
// inside the operation is released on either path.
Reply guarded(const std::function<Reply()>& operation)
{
    try {
        return operation();
    } catch (const BadRequest& e) {
        return {400, errorBody(e.what())};
    }
}

json parseObject(std::string_view body)
{
    // With exceptions switched off, broken text parses to a discarded value, for which is_object
    // is false. So "{" and "[]" are both refused by the same test.
    json j = json::parse(body, nullptr, false);
    if (!j.is_object())
        throw BadRequest("body is not a JSON object");
    return j;
}

// isKind points to one of json's own type tests, so a single function serves the typed readers
// below. The result refers into j, so j must outlive it; callers keep the parsed body in a local
// for the whole operation.
const json& member(const json& j, const char* key, bool (json::*isKind)() const noexcept, const char* kind)
{
    const auto it = j.find(key);
    if (it == j.end())
        throw BadRequest(std::string("missing member: ") + key);
    if (!((*it).*isKind)())
        throw BadRequest(std::string("member is not ") + kind + ": " + key);
    return *it;
}

std::string text(const json& j, const char* key) { return member(j, key, &json::is_string, "a text").get<std::string>(); }
std::int64_t integer(const json& j, const char* key)
{
    // The test accepts signed and unsigned integers but not floating-point values, so even 1.0 is
    // refused.
    return member(j, key, &json::is_number_integer, "an integer").get<std::int64_t>();
}
const json& object(const json& j, const char* key) { return member(j, key, &json::is_object, "an object"); }
const json& array(const json& j, const char* key) { return member(j, key, &json::is_array, "an array"); }
bool boolean(const json& j, const char* key) { return member(j, key, &json::is_boolean, "a boolean").get<bool>(); }

// Query is a multimap, so a name given twice is no error and yields one of its values. The
// reference stays valid as long as the query does.
const std::string& param(const Query& query, const char* name)
{
    const auto it = query.find(name);
    if (it == query.end())
        throw BadRequest(std::string("missing query parameter: ") + name);
    return it->second;
}

std::int64_t integerParam(const Query& query, const char* name)
{
    const std::string& value = param(query, name);
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be consumed: "5x" and "1.5" leave characters over and are refused,
    // while "-5" passes. Range limits are up to the caller.
    if (ec != std::errc() || end != value.data() + value.size())
        throw BadRequest(std::string("query parameter is not an integer: ") + name);
    return number;
}

// Shared by getLatestBuilds and snapshotJson, so a member added here appears in both. The snapshot
// adds the names and counters this form leaves out.
json buildJson(const BuildRecord& build)
{
    return {{"bsid", build.bsid},
            {"buildName", build.buildName},
            {"generated", build.generated},
            {"buildScanStatus", build.status},
            {"isReference", build.isReference},
            {"isPr", false},
            {"technology", "abap"}};
}

// Shared by getTestExecutions and snapshotJson. The lab and customer are absent here and are added
// by the snapshot alone.
json executionJson(const TestExecutionRecord& execution)
{
    return {{"executionId", execution.executionId},   {"appName", execution.appName},
            {"branchName", execution.branchName},     {"buildName", execution.buildName},
            {"buildSessionId", execution.buildSessionId}, {"testStage", execution.testStage},
            {"status", execution.status},             {"continuousTestStage", false}};
}

// The lab id an agent event names, if any (agent started and ping events carry it).
std::string labIdOfEvent(const json& event)
{
    // Nothing has checked the event's data before this point, so presence and type are tested at
    // each level. An unexpected shape gives an empty id rather than a 400, and the event is still
    // accepted.
    const auto data = event.find("data");
    if (data == event.end() || !data->is_object())
        return {};
    const auto info = data->find("agentInfo");
    if (info == data->end() || !info->is_object())
        return {};
    const auto labId = info->find("labId");
    return labId != info->end() && labId->is_string() ? labId->get<std::string>() : std::string();
}

} // namespace

BackendState::BackendState(std::function<std::int64_t()> systemNowMs) : systemNowMs_(std::move(systemNowMs)) {}

void BackendState::setClockOffsetMs(std::int64_t offsetMs)
{
    std::lock_guard lock(mutex_);
    clockOffsetMs_ = offsetMs;
}

// Takes the mutex itself, and std::mutex is not recursive, so code that already holds it must add
// the offset on its own, as openBuildSession does.
std::int64_t BackendState::backendNowMs() const
{
    std::lock_guard lock(mutex_);
    // The time function runs under the lock, so it must not call back into this object.
    return systemNowMs_() + clockOffsetMs_;
}

// The caller must hold mutex_. At most one record can match, because openTestExecution refuses a
// second open execution for the same lab. The pointer goes stale once executions_ grows.
TestExecutionRecord* BackendState::openExecutionOfLab(const std::string& labId)
{
    const auto it = std::find_if(executions_.begin(), executions_.end(), [&](const TestExecutionRecord& e) {
        return e.labId == labId && e.status == "created";
    });
    return it == executions_.end() ? nullptr : &*it;
}

const TestExecutionRecord* BackendState::openExecutionOfLab(const std::string& labId) const
{
    // The other overload only searches, so casting const away modifies nothing, and the result is
    // const again on return.
    return const_cast<BackendState*>(this)->openExecutionOfLab(labId);
}

// The caller must hold mutex_, and the pointer must not be kept past the next push_back on
// builds_.
BuildRecord* BackendState::findBuild(const std::string& bsid)
{
    const auto it = std::find_if(builds_.begin(), builds_.end(), [&](const BuildRecord& b) { return b.bsid == bsid; });
    return it == builds_.end() ? nullptr : &*it;
}

Reply BackendState::openBuildSession(std::string_view body)
{
    return guarded([&] {
        const json j = parseObject(body);
        BuildRecord build;
        build.appName = text(j, "appName");
        build.branchName = text(j, "branchName");
        build.buildName = text(j, "buildName");
        build.checksum = text(j, "checksum");
        std::lock_guard lock(mutex_);
        // The counter is shared with test executions, so numbers run on across both kinds: a first
        // build gets bs-1 and an execution opened next gets te-2. Records are never removed and
        // ids never reused.
        build.bsid = "bs-" + std::to_string(nextId_++);
        // The stamp uses the offset in force now; a later setClockOffsetMs leaves stored stamps
        // unchanged.
        build.generated = systemNowMs_() + clockOffsetMs_;
        builds_.push_back(build);
        return Reply{200, json{{"data", {{"buildSessionId", build.bsid}}}}.dump()};
    });
}

Reply BackendState::closeBuildSession(std::string_view body)
{
    return guarded([&] {
        const json j = parseObject(body);
        // The build end names its members "branch" and "build", where the build start uses
        // "branchName" and "buildName".
        const std::string appName = text(j, "appName");
        const std::string branch = text(j, "branch");
        const std::string buildName = text(j, "build");
        const json& status = object(j, "status");
        const std::int64_t duration = integer(status, "duration");
        const std::string message = text(status, "message");
        const bool success = boolean(status, "success");
        std::lock_guard lock(mutex_);
        // The newest open session of that build ends.
        const auto it = std::find_if(builds_.rbegin(), builds_.rend(), [&](const BuildRecord& b) {
            return b.appName == appName && b.branchName == branch && b.buildName == buildName && b.status == "Started";
        });
        if (it == builds_.rend())
            return Reply{404, errorBody("no open build session for this build")};
        // Leaving "Started" is what closes the session. If two sessions with the same names are
        // open, the first close ends the later one, the second close ends the earlier one, and a
        // third gets 404.
        it->status = success ? "Completed" : "Failed";
        it->endMessage = message;
        it->endDuration = duration;
        return Reply{200, "{}"};
    });
}

// count selects which counter of the build goes up, and checkMembers throws BadRequest for a
// missing part. The document itself is not kept. Since members are checked before the lookup, a
// malformed document for an unknown session gets 400, not 404.
Reply BackendState::countUpload(std::string_view body, const std::function<void(const json&)>& checkMembers,
                                int BuildRecord::*count)
{
    return guarded([&] {
        const json j = parseObject(body);
        const std::string bsid = text(object(j, "meta"), "buildSessionId");
        checkMembers(j);
        std::lock_guard lock(mutex_);
        BuildRecord* build = findBuild(bsid);
        if (build == nullptr)
            return Reply{404, errorBody("unknown build session")};
        ++(build->*count);
        return Reply{200, "{}"};
    });
}

Reply BackendState::createBuildMap(std::string_view body)
{
    return countUpload(
        body,
        [](const json& j) {
            // The returned arrays are dropped; the calls are made for the exception they throw
            // when a member is absent or of another type.
            array(j, "files");
            array(j, "dependencies");
        },
        &BuildRecord::buildMaps);
}

Reply BackendState::createBuildMods(std::string_view body)
{
    return countUpload(
        body,
        [](const json& j) {
            array(j, "modifications");
            array(j, "dependencies");
            object(j, "techSpecificInfo");
        },
        &BuildRecord::buildMods);
}

Reply BackendState::getLatestBuilds(const Query& query) const
{
    return guarded([&] {
        const std::string& appName = param(query, "appName");
        const std::string& branchName = param(query, "branchName");
        const std::int64_t limit = integerParam(query, "limit");
        const std::string& direction = param(query, "sortDirection");
        // This must come before the cast to size_t below, where a negative limit would turn into a
        // huge one.
        if (limit < 1)
            throw BadRequest("limit must be positive");
        if (direction != "DESC" && direction != "ASC")
            throw BadRequest("sortDirection must be ASC or DESC");
        std::lock_guard lock(mutex_);
        // The pointers refer into builds_ and hold only while the lock does. Sorting is needed
        // because a clock offset lowered between two openings can give the later session the
        // earlier stamp.
        std::vector<const BuildRecord*> matching;
        for (const auto& build : builds_)
            if (build.appName == appName && build.branchName == branchName)
                matching.push_back(&build);
        // Oldest first by creation, then in the order opened.
        std::stable_sort(matching.begin(), matching.end(),
                         [](const BuildRecord* a, const BuildRecord* b) { return a->generated < b->generated; });
        // Reversing also flips builds with equal stamps, so of two opened in the same millisecond
        // the later one comes first.
        if (direction == "DESC")
            std::reverse(matching.begin(), matching.end());
        // An explicit array keeps the answer at [] when nothing matches; a default json value
        // would be null.
        json builds = json::array();
        // The limit counts after ordering, so limit 1 with DESC yields the newest build and with
        // ASC the oldest.
        for (const BuildRecord* build : matching)
            if (builds.size() < static_cast<std::size_t>(limit))
                builds.push_back(buildJson(*build));
        return Reply{200,
                     json{{"data", {{"appName", appName}, {"branchName", branchName}, {"builds", builds}}}}.dump()};
    });
}

// Having no open execution is a normal answer: status 200 with a null "execution". An unknown lab
// and one whose execution was closed look the same.
Reply BackendState::getTestExecutions(const std::string& labId) const
{
    std::lock_guard lock(mutex_);
    const TestExecutionRecord* execution = openExecutionOfLab(labId);
    return {200, json{{"execution", execution ? executionJson(*execution) : json(nullptr)}}.dump()};
}

Reply BackendState::createFootprints(const std::string& executionBuildSession, const std::string& testStage,
                                     const std::string& agentBuildSession, std::string_view body)
{
    return guarded([&] {
        const json j = parseObject(body);
        // Results of these reads are dropped: they only make sure that the members exist with the
        // right type.
        text(j, "formatVersion");
        const json& meta = object(j, "meta");
        text(meta, "agentId");
        text(meta, "labId");
        integer(object(meta, "intervals"), "timedFootprintsCollectionIntervalSeconds");
        array(j, "methods");
        array(j, "branches");
        std::vector<std::string> executionIds;
        for (const json& execution : array(j, "executions")) {
            if (!execution.is_object())
                throw BadRequest("execution is not an object");
            executionIds.push_back(text(execution, "executionId"));
            array(execution, "hits");
        }
        // The three build and stage arguments are not part of the body, so they are stored around
        // the document. Records are kept as text and parsed again by snapshotJson.
        const std::string record = json{{"executionBuildSession", executionBuildSession},
                                        {"testStage", testStage},
                                        {"agentBuildSession", agentBuildSession},
                                        {"document", j}}
                                       .dump();
        std::lock_guard lock(mutex_);
        bool matched = false;
        // Matching goes by id alone, so footprints that arrive after an execution closed still
        // reach it. A document naming two known executions is stored with both; one naming a known
        // and an unknown id counts as matched.
        for (auto& execution : executions_)
            if (std::find(executionIds.begin(), executionIds.end(), execution.executionId) != executionIds.end()) {
                execution.footprints.push_back(record);
                matched = true;
            }
        if (!matched)
            unmatchedFootprints_.push_back(record);
        return Reply{200, "{}"};
    });
}

Reply BackendState::getClockSync(const Query& query) const
{
    return guarded([&] {
        const std::int64_t yourTime = integerParam(query, "time");
        // No lock is held here because backendNowMs takes it. The offset is what the caller adds
        // to its own clock to get the backend's: time 1000 against a backend at 1500 gives 500.
        const std::int64_t now = backendNowMs();
        return Reply{200, json{{"your_time", yourTime}, {"current_time", now}, {"offset", now - yourTime}}.dump()};
    });
}

Reply BackendState::setReferenceBuild(const std::string& buildSessionId)
{
    std::lock_guard lock(mutex_);
    BuildRecord* build = findBuild(buildSessionId);
    if (build == nullptr)
        return {404, errorBody("unknown build session")};
    // Clearing comes first because the loop also passes over the chosen build itself. Together
    // with the next assignment this leaves one reference per application and branch.
    for (auto& other : builds_)
        if (other.appName == build->appName && other.branchName == build->branchName)
            other.isReference = false;
    build->isReference = true;
    // Open executions are told by application alone, whatever their branch. Ids are appended, so
    // earlier references stay in the list, and setting the same build twice lists it twice.
    for (auto& execution : executions_)
        if (execution.status == "created" && execution.appName == build->appName)
            execution.referenceBuilds.push_back(buildSessionId);
    return {200, "{}"};
}

Reply BackendState::submitAgentEvents(std::string_view body)
{
    return guarded([&] {
        const json j = parseObject(body);
        text(j, "agentId");
        text(j, "appName");
        text(j, "buildSessionId");
        const json& events = array(j, "events");
        // A first pass checks all events and a second stores them, so a bad last event means that
        // none of the batch is kept.
        for (const json& event : events) {
            if (!event.is_object())
                throw BadRequest("event is not an object");
            integer(event, "type");
            integer(event, "utcTimestamp_ms");
        }
        std::lock_guard lock(mutex_);
        for (const json& event : events) {
            const std::string record = event.dump();
            // Type 1003 goes to the pings of an execution and other types to its agentEvents. If
            // the event's lab has no open execution, both kinds end up in the unmatched list.
            const bool ping = event.at("type").get<std::int64_t>() == 1003;
            if (TestExecutionRecord* execution = openExecutionOfLab(labIdOfEvent(event)))
                (ping ? execution->pings : execution->agentEvents).push_back(record);
            else
                unmatchedAgentEvents_.push_back(record);
        }
        return Reply{200, "{}"};
    });
}

// Echoes its arguments and reads no shared state, hence no lock.
Reply BackendState::validateAgentToken(const std::string& customerId, std::int64_t validUntil) const
{
    return {200, json{{"customerId", customerId}, {"validUntil", validUntil}}.dump()};
}

Reply BackendState::openTestExecution(const std::string& customerId, std::string_view body)
{
    return guarded([&] {
        const json j = parseObject(body);
        TestExecutionRecord execution;
        execution.customerId = customerId;
        execution.labId = text(j, "labId");
        execution.testStage = text(j, "testStage");
        execution.appName = text(j, "appName");
        execution.agentId = text(j, "agentId");
        execution.branchName = text(j, "branchName");
        execution.buildName = text(j, "buildName");
        std::lock_guard lock(mutex_);
        // The check and the push_back below share one lock, so two simultaneous requests for a lab
        // cannot both pass.
        if (openExecutionOfLab(execution.labId) != nullptr)
            return Reply{409, errorBody("a test execution is already open for this lab")};
        // Walking backwards picks the session opened last under these names, whether it is still
        // open or not. Without a match buildSessionId stays empty and the execution opens all the
        // same.
        for (auto it = builds_.rbegin(); it != builds_.rend(); ++it)
            if (it->appName == execution.appName && it->branchName == execution.branchName &&
                it->buildName == execution.buildName) {
                execution.buildSessionId = it->bsid;
                break;
            }
        execution.executionId = "te-" + std::to_string(nextId_++);
        executions_.push_back(execution);
        return Reply{201, json{{"executionId", execution.executionId}}.dump()};
    });
}

Reply BackendState::closeTestExecution(const std::string& customerId, const Query& query)
{
    return guarded([&] {
        const std::string& customer = param(query, "customerId");
        const std::string& labId = param(query, "labId");
        const std::string& executionId = param(query, "executionId");
        // A mismatch between query and token is answered before the state is consulted, so it
        // gives 403 even when no such execution exists.
        if (customer != customerId)
            return Reply{403, errorBody("customer does not match the token")};
        std::lock_guard lock(mutex_);
        TestExecutionRecord* execution = openExecutionOfLab(labId);
        // The lab's open execution must also carry the given id and belong to this customer. A
        // failure of either gets the same 404 as a lab with nothing open.
        if (execution == nullptr || execution->executionId != executionId || execution->customerId != customerId)
            return Reply{404, errorBody("no such open test execution")};
        // The record is kept for the snapshot; only the status change frees the lab for a new
        // execution.
        execution->status = "closed";
        return Reply{202, "{}"};
    });
}

std::string BackendState::snapshotJson() const
{
    // One lock covers the whole dump, so builds and executions come from the same moment.
    std::lock_guard lock(mutex_);
    // Stored records are JSON text; parsing them nests them as objects instead of quoted strings.
    const auto parsedAll = [](const std::vector<std::string>& records) {
        json list = json::array();
        for (const auto& record : records)
            list.push_back(json::parse(record));
        return list;
    };
    json builds = json::array();
    for (const auto& build : builds_) {
        json b = buildJson(build);
        b["appName"] = build.appName;
        b["branchName"] = build.branchName;
        b["checksum"] = build.checksum;
        b["endMessage"] = build.endMessage;
        b["endDuration"] = build.endDuration;
        b["buildMaps"] = build.buildMaps;
        b["buildMods"] = build.buildMods;
        builds.push_back(b);
    }
    json executions = json::array();
    for (const auto& execution : executions_) {
        json e = executionJson(execution);
        e["customerId"] = execution.customerId;
        e["labId"] = execution.labId;
        e["agentId"] = execution.agentId;
        e["referenceBuilds"] = execution.referenceBuilds;
        e["agentEvents"] = parsedAll(execution.agentEvents);
        e["pings"] = parsedAll(execution.pings);
        e["footprints"] = parsedAll(execution.footprints);
        executions.push_back(e);
    }
    return json{{"builds", builds},
                {"testExecutions", executions},
                {"agentEvents", parsedAll(unmatchedAgentEvents_)},
                {"footprints", parsedAll(unmatchedFootprints_)},
                {"clockOffsetMs", clockOffsetMs_}}
        .dump();
}

std::string errorBody(std::string_view message)
{
    // Going through json escapes quotes and control characters in the message, so the body stays
    // valid JSON.
    return json{{"error", message}}.dump();
}

} // namespace zl::platform::backendsim
