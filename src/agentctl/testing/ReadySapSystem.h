/*
 * Fills a simulated system image so that the agent's checks find what they need.
 * prepareReadySystem switches on the modules, defines the tables, adds the rows and creates the
 * service user with its profile. The two functions starting with without then rebuild that profile
 * with something missing, so they belong after it. The lists of modules and tables feed both the
 * image and the authorisations, which keeps the two in step.
 */
#pragma once
// Test support: a simulated SAP system that is ready for the agent (the
// add-on's modules, every dictionary table the destination test probes, the
// add-on's CVERS row, SCMON configured until 9999-12-31), and the service user
// an administrator builds from the authorisation hint: one profile holding
// exactly the values the agent needs.
#include "sapsim/Dictionary.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TestLandscape.h"
#include "sapsim/UserMaster.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zl::abap::testing {

namespace sim = zl::platform::sapsim;

// The same profile name is used when the profile is assigned and when it is rebuilt, so a narrowed
// profile applies to this user without a new assignment.
inline constexpr const char* kServiceUser = "ZLAGENT";
inline constexpr const char* kServicePassword = "agent-pw";
inline constexpr const char* kServiceProfile = "Z_ZLAGENT";

inline const std::vector<std::string>& agentRfcModules()
{
    // All 18 names go into the S_RFC authorisation, but only the nine with the prefix /CORVA/ are
    // switched on in the image by prepareReadySystem.
    static const std::vector<std::string> modules{
        "/CORVA/RFC_GET_TABLE_DATA",  "/CORVA/RFC_GET_TABLE_DATA2",    "/CORVA/RFC_GET_TABLE_ROW_COUNT",
        "/CORVA/RFC_GET_NAMETAB",     "/CORVA/RFC_GET_FIORI_DESCS",    "/CORVA/RFC_GET_IMPORTED_TRS",
        "/CORVA/RFC_GET_ST03_DATA",   "/CORVA/RFC_GET_STAD_DATA",      "/CORVA/RFC_SCAN_SOURCE",
        "RFCPING",                    "RFC_SYSTEM_INFO",               "RFC_GET_FUNCTION_INTERFACE",
        "DDIF_FIELDINFO_GET",         "GET_SYSTEM_TIME_REMOTE",        "RFC_GET_TABLE_ENTRIES",
        "SCMON_COLLECT",              "SWNC_COLLECTOR_GET_AGGREGATES", "SWNC_COLLECTOR_STARTER"};
    return modules;
}

inline const std::vector<std::string>& agentTables()
{
    // A name added here is both defined in the image and allowed in S_TABU_NAM. Unless the image
    // already has the table, standardTable must know it, because its result is dereferenced
    // without a check; SCMON_VDATA has its own definition instead.
    static const std::vector<std::string> tables{
        "DD03L", "O2APPL", "SCMON_CONFIG", "SCMON_VDATA", "SPROXREG", "TADIR",     "TDEVC",
        "TFDIR", "TMDIR",  "TRDIR",        "TSTC",        "TSTCP",    "TTZCU",     "UST04",
        "UST10C", "UST10S", "UST12",       "WBCROSSGT",   "WBCROSSI", "WDY_COMPONENT", "CVERS"};
    return tables;
}

// The authorisations of the service user's profile, by name.
inline std::vector<std::pair<std::string, sim::Authorization>> serviceAuthorizations()
{
    // The vector is built anew on each call, so callers can remove entries or values without
    // affecting one another.
    return {
        {"ZL_CORVA", {"/CORVA/OBJ", {{"/CORVA/CMP", {"CORE"}}, {"ACTVT", {"16"}}}}},
        {"ZL_ADMI", {"S_ADMI_FCD", {{"S_ADMI_FCD", {"SCMA", "SCMD"}}}}},
        {"ZL_RFC", {"S_RFC", {{"RFC_TYPE", {"FUNC"}}, {"RFC_NAME", agentRfcModules()}, {"ACTVT", {"16"}}}}},
        {"ZL_TABU", {"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", agentTables()}}}},
        {"ZL_TABURFC", {"S_TABU_RFC", {{"ACTVT", {"03"}}}}},
    };
}

inline void writeServiceProfile(sim::SystemImage& image, const std::string& profile,
                                const std::vector<std::pair<std::string, sim::Authorization>>& authorizations)
{
    // This only adds to the profile. Whoever wants to narrow an existing one has to clear it
    // first, as both functions below do.
    for (const auto& [name, authorization] : authorizations)
        sim::addProfileAuthorization(image, sim::TestLandscape::kClient, profile, name, authorization);
}

// The service user's profile without the authorisation `name`.
inline void withoutServiceAuthorization(const sim::TestLandscape& landscape, const std::string& name)
{
    auto image = landscape.image();
    sim::clearProfile(image, sim::TestLandscape::kClient, kServiceProfile);
    auto authorizations = serviceAuthorizations();
    // The name is the key of the list, such as ZL_TABU, and not the authorisation object
    // S_TABU_NAM. A name that matches nothing leaves the full profile.
    std::erase_if(authorizations, [&](const auto& entry) { return entry.first == name; });
    writeServiceProfile(image, kServiceProfile, authorizations);
}

// The service user's profile with S_TABU_NAM for every table the agent reads but `refused`.
inline void withoutServiceTableReads(const sim::TestLandscape& landscape, const std::vector<std::string>& refused)
{
    auto image = landscape.image();
    sim::clearProfile(image, sim::TestLandscape::kClient, kServiceProfile);
    auto authorizations = serviceAuthorizations();
    // Only ZL_TABU has a field called TABLE, so the other authorisations stay whole. Refusing
    // TADIR, for example, leaves 20 of the 21 tables readable.
    for (auto& [name, authorization] : authorizations)
        for (auto& [field, values] : authorization.fields)
            if (field == "TABLE")
                std::erase_if(values, [&](const std::string& table) {
                    return std::ranges::find(refused, table) != refused.end();
                });
    writeServiceProfile(image, kServiceProfile, authorizations);
}

// `leftOut` names dictionary tables the system is to lack.
inline void prepareReadySystem(const sim::TestLandscape& landscape, const std::vector<std::string>& leftOut = {})
{
    auto image = landscape.image();
    for (const auto& module : agentRfcModules())
        if (module.starts_with("/CORVA/"))
            image.setModule(module, true);
    for (const auto& table : agentTables()) {
        // Leaving a table out means not defining it here; nothing is removed from the image.
        if (std::ranges::find(leftOut, table) != leftOut.end())
            continue;
        // Copying character by character is enough to widen these names because they are plain
        // ASCII.
        const std::wstring name(table.begin(), table.end());
        if (image.tableDefinition(name))
            continue;
        // Only SCMON_COLLECT's record count reads the monitor's data here.
        image.defineTable(name == L"SCMON_VDATA" ? sim::TableDefinition{name,
                                                                         true,
                                                                         {{L"MANDT", true, L'C', L"CLNT", 3},
                                                                          {L"ROOTID", true, L'C', L"CHAR", 32}}}
                                                 : *sim::standardTable(name));
    }
    // This table is not in agentTables(), so it is defined separately and the service profile
    // grants no S_TABU_NAM for it.
    if (std::ranges::find(leftOut, "ENHINCINX") == leftOut.end())
        image.defineTable(*sim::standardTable(L"ENHINCINX"));
    image.rowWriter(L"CVERS").add({"CORVA", "100_700", "0001", "A"});
    // SCMON_CONFIG may have been left out, and then there is no table to take the row.
    if (image.tableDefinition(L"SCMON_CONFIG"))
        image.rowWriter(L"SCMON_CONFIG").add({"DEACTIVATE_ON", "99991231"});
    // The table is kept per client, so the time zone row is written for client 000 and for the
    // test client.
    for (const char* client : {"000", sim::TestLandscape::kClient})
        image.rowWriter(L"TTZCU").add({client, "UTC", "UTC", "X"});
    image.addUser(sim::TestLandscape::kClient, kServiceUser, kServicePassword);
    writeServiceProfile(image, kServiceProfile, serviceAuthorizations());
    // The user and the profile both exist by now, so the assignment has something to join.
    sim::assignProfile(image, {sim::TestLandscape::kClient, kServiceUser}, kServiceProfile);
}

} // namespace zl::abap::testing
