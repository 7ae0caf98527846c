/*
 * Reads a user's SAP authorisations over RFC and compares them with a fixed list of requirements.
 * UST04 gives the user's profiles, UST10C the profiles nested in them, UST10S the active
 * authorisations of each profile and UST12 their field values; each stage feeds the next. If a
 * stage yields nothing at all, the check ends with a warning instead of a list of missing rights.
 * One function runs these stages and prints the verdict, and the public entry point around it
 * decides which exceptions become a report line and which reach the caller.
 */
#include "AuthorizationCheck.h"

#include "CheckReport.h"
#include "CliLogger.h"
#include "ReadinessChecks.h"
#include "SapTableRows.h"
#include "rfccpp/R3LibExceptions.h"
#include "util/ILogger.h"

#include <algorithm>
#include <fmt/format.h>
#include <iostream>
#include <locale>
#include <map>
#include <optional>
#include <utility>

namespace zl::abap::cli {

namespace {

// The views do not own their text; the rows below point at string literals, which live as long as
// the program.
struct RfcModuleRow {
    std::string_view module;
    // Empty where only "*" stands for the module's function group.
    std::string_view group;
    bool addon;
};

// The size has to match the number of rows: with a larger one the array would end in empty rows,
// each turning into a requirement for a nameless module.
constexpr std::array<RfcModuleRow, 18> kRfcModules{{
    {"/CORVA/RFC_GET_TABLE_DATA", "", true},
    {"/CORVA/RFC_GET_TABLE_DATA2", "", true},
    {"/CORVA/RFC_GET_TABLE_ROW_COUNT", "", true},
    {"/CORVA/RFC_GET_NAMETAB", "", true},
    {"/CORVA/RFC_GET_FIORI_DESCS", "", true},
    {"/CORVA/RFC_GET_IMPORTED_TRS", "", true},
    {"/CORVA/RFC_GET_ST03_DATA", "", true},
    {"/CORVA/RFC_GET_STAD_DATA", "", true},
    {"/CORVA/RFC_SCAN_SOURCE", "", true},
    {"RFCPING", "SYSU", false},
    {"RFC_SYSTEM_INFO", "SRFC", false},
    {"RFC_GET_FUNCTION_INTERFACE", "RFC1", false},
    {"DDIF_FIELDINFO_GET", "SDIFRUNTIME", false},
    {"GET_SYSTEM_TIME_REMOTE", "PERF_TRA_DIA", false},
    {"RFC_GET_TABLE_ENTRIES", "RFC1", false},
    {"SCMON_COLLECT", "", false},
    {"SWNC_COLLECTOR_GET_AGGREGATES", "SCSM_COLLECTOR", false},
    {"SWNC_COLLECTOR_STARTER", "SCSM_COLLECTOR", false},
}};

// Makes a requirement with a single alternative, so one held authorisation has to satisfy all the
// fields given.
AuthorizationRequirement singleCheck(std::string description, std::string object,
                                     std::vector<AuthorizationFieldCheck> fields)
{
    return {std::move(description), {{std::move(object), std::move(fields)}}};
}

// A call may be allowed by function name or by function group, hence two alternatives. RFCPING is
// met by RFC_NAME "RFCPING" with RFC_TYPE "FUNC", or by "SYSU" with "FUGR"; the name under "FUGR"
// does not count. Without a known group the second alternative accepts only "*" as the name.
AuthorizationRequirement rfcRequirement(const RfcModuleRow& row)
{
    std::vector<std::string> names{"*"};
    if (row.addon)
        names.emplace_back("/CORVA/*");
    names.emplace_back(row.module);
    std::vector<std::string> groups{"*"};
    if (!row.group.empty())
        groups.emplace_back(row.group);
    return {fmt::format("Call {}", row.module),
            {{"S_RFC", {{"ACTVT", {"*", "16"}}, {"RFC_NAME", std::move(names)}, {"RFC_TYPE", {"*", "FUNC"}}}},
             {"S_RFC", {{"ACTVT", {"*", "16"}}, {"RFC_NAME", std::move(groups)}, {"RFC_TYPE", {"*", "FUGR"}}}}}};
}

// The order of the rows is the order in which missing authorisations are printed.
std::vector<AuthorizationRequirement> buildRequirements()
{
    std::vector<AuthorizationRequirement> rows;
    rows.push_back(singleCheck("Custom /CORVA/OBJ check (CMP=CORE, ACTVT=16) used by every /CORVA/* function",
                               "/CORVA/OBJ", {{"/CORVA/CMP", {"*", "CORE"}}, {"ACTVT", {"*", "16"}}}));
    rows.push_back(singleCheck("Run S_ADMI_FCD admin function 'SCMA' (SCMON activate)", "S_ADMI_FCD",
                               {{"S_ADMI_FCD", {"*", "SCMA"}}}));
    rows.push_back(singleCheck("Run S_ADMI_FCD admin function 'SCMD' (SCMON deactivate)", "S_ADMI_FCD",
                               {{"S_ADMI_FCD", {"*", "SCMD"}}}));
    for (const auto& module : kRfcModules)
        rows.push_back(rfcRequirement(module));
    for (const auto table : requiredDdicTables)
        rows.push_back(singleCheck(fmt::format("Read DDIC table {}", table), "S_TABU_NAM",
                                   {{"ACTVT", {"*", "03"}}, {"TABLE", {"*", std::string(table)}}}));
    rows.push_back(singleCheck("Read SAP-RFC-callable tables (S_TABU_RFC)", "S_TABU_RFC", {{"ACTVT", {"*", "03"}}}));
    return rows;
}

std::string upperAscii(std::string_view text)
{
    const std::locale locale;
    std::string upper(text);
    // Bytes from 0x80 up stay as they are, so multi-byte UTF-8 characters are not broken: "müller"
    // becomes "MüLLER".
    for (char& c : upper)
        if (static_cast<unsigned char>(c) < 0x80)
            c = std::toupper(c, locale);
    return upper;
}

// The non-empty values of one column of the rows read.
std::vector<std::string> nonEmptyValues(rfccpp::RfcConn& connection, std::wstring_view table,
                                        std::wstring_view column, std::initializer_list<SapSelection> selections)
{
    // Repeated values are kept here; expandProfiles drops them later.
    std::vector<std::string> values;
    readSapRows(connection, table, {column}, selections, [&](table::ITable& row) {
        if (auto value = read_trimmed_field(row, _bstr_t(std::wstring(column).c_str())); !value.empty())
            values.push_back(std::move(value));
    });
    return values;
}

using AuthorizationKey = std::pair<std::string, std::string>;

// The (object, authorisation) pairs of the profile that are active.
std::vector<AuthorizationKey> readProfileAuthorizations(rfccpp::RfcConn& connection, const std::string& profile,
                                                        std::string_view object)
{
    std::vector<AuthorizationKey> pairs;
    readSapRows(connection, L"UST10S", {L"OBJCT", L"AUTH"},
                {{L"PROFN", profile}, {L"OBJCT", std::string(object)}, {L"AKTPS", "A"}}, [&](table::ITable& row) {
                    auto objct = read_trimmed_field(row, L"OBJCT");
                    auto auth = read_trimmed_field(row, L"AUTH");
                    // Both halves are needed as the key for the UST12 lookup, so a row with a
                    // blank one is dropped.
                    if (!objct.empty() && !auth.empty())
                        pairs.emplace_back(std::move(objct), std::move(auth));
                });
    cliLogger()->trace("UST10S active authorization lookup returned {} rows for profile '{}' and object '{}'",
                       pairs.size(), profile, object);
    return pairs;
}

// The values of an authorisation, one entry per field in order of first appearance.
std::vector<UserAuthorizationField> readAuthorizationValues(rfccpp::RfcConn& connection, const AuthorizationKey& key)
{
    std::vector<UserAuthorizationField> fields;
    std::size_t values = 0;
    readSapRows(connection, L"UST12", {L"FIELD", L"VON"},
                {{L"OBJCT", key.first}, {L"AUTH", key.second}, {L"AKTPS", "A"}}, [&](table::ITable& row) {
                    const auto field = read_trimmed_field(row, L"FIELD");
                    if (field.empty())
                        return;
                    // Rows of one field need not be adjacent: ACTVT 03, TABLE *, ACTVT 16 gives
                    // ACTVT with {03, 16}, then TABLE with {*}. The linear search keeps the order
                    // of first appearance, which a sorted map would lose.
                    auto entry = std::ranges::find(fields, field, &UserAuthorizationField::field);
                    if (entry == fields.end()) {
                        fields.push_back({field, {}});
                        // push_back may have moved the elements, so the iterator is taken afresh.
                        entry = std::prev(fields.end());
                    }
                    entry->values.push_back(read_trimmed_field(row, L"VON"));
                    ++values;
                });
    cliLogger()->trace("UST12 active field lookup returned {} fields and {} values for object '{}' auth '{}'",
                       fields.size(), values, key.first, key.second);
    return fields;
}

// A field entry is created only together with its first value, so a non-empty field list proves
// that a value was read.
bool anyFieldValues(const std::vector<UserAuthorization>& authorizations)
{
    return std::ranges::any_of(authorizations, [](const UserAuthorization& a) { return !a.fields.empty(); });
}

// One held authorisation must satisfy a whole alternative by itself. Fields are never combined
// across two: ACTVT 03 in one and the table name in another do not grant the read.
bool isMet(const AuthorizationRequirement& requirement, const std::vector<UserAuthorization>& authorizations)
{
    return std::ranges::any_of(requirement.alternatives, [&](const AuthorizationObjectCheck& check) {
        return std::ranges::any_of(authorizations,
                                   [&](const UserAuthorization& held) { return matchesAuthorization(check, held); });
    });
}

void printPlain(std::string_view text)
{
    std::cout << "    " << text << '\n' << std::flush;
}

void printNotPerformed(std::string_view reason)
{
    print_check_line(CheckSeverity::Warning, "    ",
                     fmt::format("Required authorization check could not be performed: {}", reason));
}

// Why the evaluation cannot start, or nothing.
std::optional<std::string> notEvaluable(const std::vector<std::string>& profiles,
                                        const std::vector<UserAuthorization>& authorizations)
{
    // Tested in the order of the lookups, so the reason names the first stage that came back
    // empty; the later ones are then empty as well.
    if (profiles.empty())
        return "no SAP profiles found for the RFC user in UST04";
    if (authorizations.empty())
        return "no relevant authorizations found in UST10S for the RFC user's profiles";
    if (!anyFieldValues(authorizations))
        return "no authorization field values found in UST12 for the RFC user's profiles";
    return std::nullopt;
}

// Returns false both when something is missing and when nothing could be evaluated; only the
// printed lines tell the two apart.
bool evaluate(rfccpp::RfcConn& connection, std::string_view userName)
{
    const auto profiles = expandProfiles(readUserProfiles(connection, userName), [&](std::string_view profile) {
        return expandChildProfiles(connection, profile);
    });
    cliLogger()->debug("Expanded RFC user profiles to {} total profiles for authorization evaluation", profiles.size());
    const auto authorizations = collectUserAuthorizations(connection, profiles, relevantAuthorizationObjects);
    if (const auto reason = notEvaluable(profiles, authorizations)) {
        cliLogger()->debug("Skipping required authorization evaluation: {}", *reason);
        printNotPerformed(*reason);
        return false;
    }
    // Pointers are enough, since the requirements sit in a static vector that does not change once
    // built.
    std::vector<const AuthorizationRequirement*> unmet;
    for (const auto& requirement : requiredAuthorizations())
        if (!isMet(requirement, authorizations))
            unmet.push_back(&requirement);
    cliLogger()->debug("Required authorization evaluation matched {} of {} requirements",
                       requiredAuthorizations().size() - unmet.size(), requiredAuthorizations().size());
    if (unmet.empty()) {
        print_check_line(CheckSeverity::Ok, "    ", "All required authorizations present");
        return true;
    }
    print_check_line(CheckSeverity::Error, "    ", "Missing authorizations:");
    for (const auto* requirement : unmet)
        printPlain(fmt::format("- {}", requirement->description));
    printPlain(regenerate_profile_hint());
    return false;
}

} // namespace

const std::vector<AuthorizationRequirement>& requiredAuthorizations()
{
    // Built at the first call, with the thread-safe initialisation of a local static, and shared
    // by reference from then on.
    static const std::vector<AuthorizationRequirement> rows = buildRequirements();
    return rows;
}

std::vector<std::string> readUserProfiles(rfccpp::RfcConn& connection, std::string_view userName)
{
    const std::string bname = upperAscii(userName);
    // The branch affects only the log; the lookup always uses the upper-case name, so "rfcuser" is
    // searched as "RFCUSER".
    if (bname != userName)
        cliLogger()->debug("Normalized RFC username '{}' to SAP BNAME '{}' for UST04 lookup", userName, bname);
    else
        cliLogger()->trace("RFC username '{}' already matches SAP BNAME uppercase form for UST04 lookup", userName);
    auto profiles = nonEmptyValues(connection, L"UST04", L"PROFILE", {{L"BNAME", bname}});
    cliLogger()->debug("UST04 profile lookup returned {} profiles", profiles.size());
    return profiles;
}

// Walks a worklist that grows while it is read, which is why it uses an index and not iterators.
// If A holds B and C, and B holds A and D, the result is A, B, C, D: the second A is skipped, so
// cycles end and the children of each profile are asked for once.
std::vector<std::string> expandProfiles(std::vector<std::string> profiles,
                                        const std::function<std::vector<std::string>(std::string_view)>& children)
{
    std::vector<std::string> expanded;
    for (std::size_t next = 0; next < profiles.size(); ++next) {
        // Copied: appending children may move the worklist.
        const std::string profile = profiles[next];
        if (std::ranges::find(expanded, profile) != expanded.end())
            continue;
        expanded.push_back(profile);
        for (auto& child : children(profile))
            profiles.push_back(std::move(child));
    }
    return expanded;
}

// Gives the direct children only; expandProfiles reaches the deeper levels by calling back for
// each new profile.
std::vector<std::string> expandChildProfiles(rfccpp::RfcConn& connection, std::string_view profile)
{
    auto children =
        nonEmptyValues(connection, L"UST10C", L"SUBPROF", {{L"PROFN", std::string(profile)}, {L"AKTPS", "A"}});
    cliLogger()->trace("UST10C active child-profile lookup returned {} rows for profile '{}'", children.size(),
                       profile);
    return children;
}

std::vector<UserAuthorization> collectUserAuthorizations(rfccpp::RfcConn& connection,
                                                         std::span<const std::string> profiles,
                                                         std::span<const std::string_view> objects)
{
    // Several profiles can hold the same authorisation, so its values are read from UST12 once per
    // object and name. Three profiles sharing one authorisation cost one such read but still give
    // three records, each with its own profile and copy of the fields.
    std::map<AuthorizationKey, std::vector<UserAuthorizationField>> valuesRead;
    std::vector<UserAuthorization> collected;
    std::size_t valueCount = 0;
    // UST10S is queried once per profile and object: 10 profiles and 5 objects make 50 lookups.
    for (const auto& profile : profiles)
        for (const auto object : objects)
            for (const auto& key : readProfileAuthorizations(connection, profile, object)) {
                auto found = valuesRead.find(key);
                if (found == valuesRead.end())
                    found = valuesRead.emplace(key, readAuthorizationValues(connection, key)).first;
                for (const auto& field : found->second)
                    valueCount += field.values.size();
                collected.push_back({profile, key.first, key.second, found->second});
            }
    cliLogger()->debug("Collected {} user authorization records with {} field values from {} expanded profiles",
                       collected.size(), valueCount, profiles.size());
    return collected;
}

bool matchesAuthorization(const AuthorizationObjectCheck& check, const UserAuthorization& authorization)
{
    if (check.object != authorization.object)
        return false;
    // Every field of the check must be held with at least one accepted value, and a field that is
    // absent fails. Values are compared as plain text: a held "*" counts because each requirement
    // lists "*" among its accepted values, so a new requirement has to list it too.
    return std::ranges::all_of(check.fields, [&](const AuthorizationFieldCheck& fieldCheck) {
        const auto held = std::ranges::find(authorization.fields, fieldCheck.field, &UserAuthorizationField::field);
        if (held == authorization.fields.end())
            return false;
        return std::ranges::any_of(fieldCheck.acceptedValues, [&](const std::string& accepted) {
            return std::ranges::find(held->values, accepted) != held->values.end();
        });
    });
}

bool testRequiredAuthorizations(rfccpp::RfcConn& connection, std::string_view userName)
{
    // Printed before any lookup, so a failure also appears under its heading.
    printReportHeading("Authorizations");
    try {
        return evaluate(connection, userName);
    } catch (const rfccpp::R3LibConnException&) {
        // Handlers are tried in order, so this one has to stand before the general one; otherwise
        // a connection error could end as a mere warning line instead of reaching the caller.
        throw;
    } catch (const std::exception& e) {
        // A denial gets a fixed text naming the tables, followed by the hint; other errors show
        // their own message without it.
        const bool denied = classifyCheckError(e) == CheckErrorKind::AuthorizationDenied;
        printNotPerformed(denied ? "authorization denied while reading SAP authorization profile tables (UST04, "
                                   "UST10C, UST10S, UST12)"
                                 : e.what());
        if (denied)
            printPlain(regenerate_profile_hint());
        return false;
    }
}

} // namespace zl::abap::cli
