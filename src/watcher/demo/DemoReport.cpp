// What scripts/demo.sh shows after a run; not installed.
//   demoreport backend <port> <cert.pem>     what the backend stand-in received: the build
//                                            sessions, events, build maps and build ends
//   demoreport database <file> <key hex>     the database opened with the installation key,
//                                            then without it (which must fail)
//   demoreport pick <data.db> <key hex>      code units of the build map a demo transport
//                                            changes: "class C M", "group G F1 F2", "program P"
//   demoreport mods <port> <cert.pem>        per build-modifications session its name and
//                                            document in short
// The machine master key is the file ZL_MACHINE_KEY names.
#include "backendsim/SimControl.h"
#include "crypto/Utils.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

constexpr std::string_view kUsage =
    "usage: demoreport backend <port> <cert.pem> | demoreport database <file> <key hex>\n"
    "       demoreport pick <data.db> <key hex> | demoreport mods <port> <cert.pem>\n";

// Turns an event code into the word the report prints. A code without a case comes back as its
// digits, so 1004 prints as "1004" and the event still shows.
std::string eventName(int type)
{
    switch (type) {
    case 1001: return "agent started";
    case 1002: return "agent shutdown";
    case 1003: return "ping";
    default: return std::to_string(type);
    }
}

// The first file of a build map with at most three methods, the rest counted.
json shortened(json map)
{
    auto& files = map.at("files");
    // Counted before the erase, because afterwards the array holds at most one file: a map of 12
    // files keeps the first and reports 12.
    const std::size_t fileCount = files.size();
    if (fileCount > 1)
        files.erase(files.begin() + 1, files.end());
    for (auto& file : files) {
        auto& methods = file.at("methods");
        if (methods.size() > 3)
            methods.erase(methods.begin() + 3, methods.end());
    }
    // `map` is a copy, so the caller's body keeps its members. at throws when "meta" is absent,
    // while erasing a key that is not there does nothing.
    map.at("meta").erase("scanArguments");
    // The parenthesis marks the entry as an addition of the report. Keys are dumped in sorted
    // order, so it also prints ahead of "files" and "meta".
    map["(files in all)"] = fileCount;
    return map;
}

// Goes once through the recorded requests. Sessions and events print as they come, build maps
// gather in `packages` until the next closeBuildSession prints them as one line, and the ping
// totals wait for the end of the loop. Requests to other endpoints are passed over.
int reportBackend(int port, const std::string& certFile)
{
    zl::platform::backendsim::SimControl control("127.0.0.1", port, certFile);
    std::map<std::string, int> pings;
    std::vector<std::string> packages;
    bool shownMap = false;
    for (const auto& request : control.requests()) {
        // Neither an empty body (null) nor a malformed one (a discarded value) throws here. Only a
        // branch that reads members from such a body throws, and main reports that.
        const json body = request.body.empty() ? json() : json::parse(request.body, nullptr, false);
        if (request.endpoint == "openBuildSession") {
            fmt::print("build session opened: {} (branch {}, app {})\n", body.value("buildName", ""),
                       body.value("branchName", ""), body.value("appName", ""));
        } else if (request.endpoint == "submitAgentEvents") {
            for (const auto& event : body.at("events")) {
                const int type = event.at("type").get<int>();
                // Every ping is counted, but only an agent's first is printed: the first sees 0
                // and goes on, the second sees 1 and is skipped. Three pings give one event line
                // here and a total of 3 below. Testing the type first keeps other events from
                // adding an agent to `pings`.
                if (type == 1003 && pings[body.value("agentId", "")]++ > 0)
                    continue;
                // The default also sets the type value() returns; a plain 0 would read the
                // milliseconds as an int, which is too small for them.
                fmt::print("event {} ({}) of agent {} at {}\n", type, eventName(type), body.value("agentId", ""),
                           event.value("utcTimestamp_ms", std::int64_t{0}));
            }
        } else if (request.endpoint == "createBuildMap") {
            // One entry per request, repeats included, so the number printed at the session's end
            // is that of the build maps received.
            packages.push_back(body.at("meta").value("uniqueModuleId", ""));
            // Unlike `packages`, this flag is not reset when a session ends, so one map is shown
            // for the whole report.
            if (!shownMap) {
                fmt::print("first build map, shortened:\n{}\n", shortened(body).dump(2));
                shownMap = true;
            }
        } else if (request.endpoint == "closeBuildSession") {
            fmt::print("build maps of {} packages: {}\n", packages.size(), fmt::join(packages, ", "));
            packages.clear();
            fmt::print("build end: {} {}\n", body.value("build", ""), body.value("status", json::object()).dump());
        }
    }
    for (const auto& [agent, count] : pings)
        fmt::print("pings of agent {}: {}\n", agent, count);
    return 0;
}

// The null sink discards what it is given, which keeps the database's log lines out of the report.
std::shared_ptr<zl::abap::util::ILogger> quietLogger()
{
    auto spd = std::make_shared<spdlog::logger>("demoreport", std::make_shared<spdlog::sinks::null_sink_mt>());
    return zl::abap::util::LoggerManager::instance().create(spd);
}

// Opens the same file twice and needs opposite outcomes: the counts must be readable with the key,
// and the query without it must fail. Only then is 0 returned.
int reportDatabase(const std::string& file, const std::string& keyHex)
{
    const auto logger = quietLogger();
    using zl::abap::sqlite3xt::Db;
    using zl::abap::sqlite3xt::Mode;
    {
        // The enclosing block destroys this connection before the file is opened without the key,
        // so the second attempt stands on its own.
        Db keyed(file, logger, zl::abap::crypto::getUnprotectedBlob(zl::abap::crypto::ProtectedHexStr{keyHex}),
                 Mode::ReadWriteCreate);
        const auto tables = keyed.exec("SELECT count(*) FROM sqlite_master WHERE type = 'table';").value();
        // count(DISTINCT ...) leaves out NULL, so a code unit without a PACKAGE counts in the
        // first number but not in the second.
        const auto rows = keyed.exec("SELECT count(*), count(DISTINCT PACKAGE) FROM UNION_ALL_OBJS_WITH_DEVCLASS;")
                              .value();
        fmt::print("with the key: {} tables; UNION_ALL_OBJS_WITH_DEVCLASS holds {} code units of {} packages\n",
                   tables.rows.at(0).at(0), rows.rows.at(0).at(0), rows.rows.at(0).at(1));
    }
    Db plain(file, logger, zl::abap::crypto::UnprotectedBlob{}, Mode::ReadWriteCreate);
    // SQLite reads the file only when a statement needs it, so opening alone would prove little.
    // sqlite_master is part of every database, so a refusal cannot come from a missing table.
    const auto refused = plain.exec("SELECT count(*) FROM sqlite_master;");
    if (refused) {
        fmt::print(stderr, "without the key the database opened: it is not encrypted\n");
        return 1;
    }
    fmt::print("without the key: {}\n", refused.error().message);
    return 0;
}

// The first row of `sql` (text columns), or nothing.
std::vector<std::string> firstRow(zl::abap::sqlite3xt::Db& db, const std::string& sql)
{
    const auto result = db.exec(sql).value();
    if (result.rows.empty())
        return {};
    std::vector<std::string> row;
    for (const auto& cell : result.rows.at(0))
        row.push_back(fmt::format("{}", cell));
    return row;
}

// Takes one class method, one function group and one report. Each query is ordered and limited to
// one row, so the same build map gives the same picks. Nothing goes to standard output unless all
// three are found.
int pickCodeUnits(const std::string& file, const std::string& keyHex)
{
    using zl::abap::sqlite3xt::Db;
    Db db(file, quietLogger(), zl::abap::crypto::getUnprotectedBlob(zl::abap::crypto::ProtectedHexStr{keyHex}),
          zl::abap::sqlite3xt::Mode::ReadWriteCreate);
    // CLAS holds the name of the enclosing object whatever the TYPE: the class here, the function
    // group and the report in the next two queries. Names that start with a slash, those in a
    // namespace, are left out of all three.
    const auto method = firstRow(db, "SELECT CLAS, METHOD FROM UNION_ALL_OBJS_WITH_DEVCLASS WHERE TYPE = 'CLAS' AND "
                                     "METHODTYPE = 'METH' AND CLAS NOT LIKE '/%' ORDER BY CLAS, METHOD LIMIT 1;");
    // HAVING makes min and max two different modules: a group with F1, F2 and F3 gives F1 and F3,
    // while one with F1 alone would give F1 twice.
    const auto group = firstRow(db, "SELECT CLAS, min(METHOD), max(METHOD) FROM UNION_ALL_OBJS_WITH_DEVCLASS WHERE "
                                    "TYPE = 'FUGR' AND METHODTYPE = 'FUNC' AND CLAS NOT LIKE '/%' GROUP BY CLAS "
                                    "HAVING count(DISTINCT METHOD) > 1 ORDER BY CLAS LIMIT 1;");
    // A report: where-used lists name include programs (I_GEN_...) under their report, and a
    // name starting with L as an include of a function group.
    const auto program = firstRow(db, "SELECT CLAS FROM UNION_ALL_OBJS_WITH_DEVCLASS WHERE TYPE = 'PROG' AND "
                                      "METHODTYPE = 'PROG' AND CLAS NOT LIKE '/%' AND CLAS NOT LIKE 'I_GEN%' AND CLAS NOT LIKE 'L%' "
                                      "ORDER BY CLAS LIMIT 1;");
    // The indexing below relies on this test, as firstRow returns either an empty vector or a cell
    // for each selected column.
    if (method.empty() || group.empty() || program.empty()) {
        fmt::print(stderr, "the build map lacks a class method, a function group of two modules or a program\n");
        return 1;
    }
    fmt::print("class {} {}\ngroup {} {} {}\nprogram {}\n", method[0], method[1], group[0], group[1], group[2],
               program[0]);
    return 0;
}

// Converts to plain strings so that fmt::join prints them without JSON quotes. An element that is
// not a string throws.
std::vector<std::string> texts(const json& list)
{
    std::vector<std::string> result;
    for (const auto& item : list)
        result.push_back(item.get<std::string>());
    return result;
}

// Follows the requests with one flag: each openBuildSession sets it from the build name, and the
// requests after it count as that session's. This relies on sessions being recorded one after the
// other, not interleaved.
int reportMods(int port, const std::string& certFile)
{
    zl::platform::backendsim::SimControl control("127.0.0.1", port, certFile);
    // The sessions of the initial build map come first and are left out.
    bool modsSession = false;
    for (const auto& request : control.requests()) {
        const json body = request.body.empty() ? json() : json::parse(request.body, nullptr, false);
        if (request.endpoint == "openBuildSession") {
            const std::string name = body.value("buildName", "");
            // The blank belongs to the prefix: "Initial P1" is left out, "InitialP1" would be
            // shown.
            modsSession = !name.starts_with("Initial ");
            if (modsSession)
                fmt::print("session {}\n", name);
        } else if (!modsSession) {
            // Stands after the openBuildSession branch, which must see every session to set the
            // flag, and before the others, so that the build end of a skipped session is not
            // printed either.
            continue;
        } else if (request.endpoint == "createBuildMods") {
            for (const auto& module : body.at("modifications"))
                for (const auto& file : module.at("files"))
                    for (const auto& method : file.at("methods")) {
                        const auto& info = method.at("techSpecificInfo");
                        std::vector<std::string> nonCode;
                        // A method without "nonCodeChanges" gives an empty list, and its line then
                        // ends without the "through" part.
                        for (const auto& change : info.value("nonCodeChanges", json::array()))
                            nonCode.push_back(change.at("uniqueId").get<std::string>());
                        // The status is padded to nine columns so that the ids line up: a
                        // seven-letter status gets two extra blanks.
                        fmt::print("  {:9} {} in {}{}\n", info.value("status", ""), method.at("uniqueId").get<std::string>(),
                                   file.at("logicalPath").get<std::string>(),
                                   nonCode.empty() ? "" : fmt::format(" through {}", fmt::join(nonCode, ", ")));
                    }
            // This object belongs to the whole document, unlike the one of each method above. Both
            // lists must be present, but an empty one prints no line.
            const auto& deleted = body.at("techSpecificInfo");
            if (!deleted.at("deletedMethods").empty())
                fmt::print("  deleted methods: {}\n", fmt::join(texts(deleted.at("deletedMethods")), ", "));
            if (!deleted.at("deletedPaths").empty())
                fmt::print("  deleted paths: {}\n", fmt::join(texts(deleted.at("deletedPaths")), ", "));
        } else if (request.endpoint == "closeBuildSession") {
            // A body without a status prints as "success false" with an empty message instead of
            // ending the report.
            const json status = body.value("status", json::object());
            fmt::print("  build end: success {}, {}\n", status.value("success", false), status.value("message", ""));
        }
    }
    return 0;
}

} // namespace

// Exit codes: 0 for a finished report, 1 for one that failed or threw, 2 for a wrong command line.
int main(int argc, char* argv[])
{
    try {
        const std::string_view command = argc > 1 ? argv[1] : "";
        // Four arguments are the program, the command and its two values. A known command with
        // another count falls through to the usage text, and a port that is not a number makes
        // stoi throw, which ends in 1.
        if (command == "backend" && argc == 4)
            return reportBackend(std::stoi(argv[2]), argv[3]);
        if (command == "database" && argc == 4)
            return reportDatabase(argv[2], argv[3]);
        if (command == "pick" && argc == 4)
            return pickCodeUnits(argv[2], argv[3]);
        if (command == "mods" && argc == 4)
            return reportMods(std::stoi(argv[2]), argv[3]);
        fmt::print(stderr, "{}", kUsage);
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "demoreport: {}\n", e.what());
        return 1;
    }
}
