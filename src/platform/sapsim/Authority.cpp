/*
 * Answers authority checks from the user master tables by joining them in memory. Building a
 * UserAuthorizations expands the user's profiles, collects the authorisations of each, and loads
 * their field values grouped by object; its check() then works on that map and reads no table.
 * authorityCheck() and mayReadTable() use the set carried by the call, whereas
 * AuthorityCheck::check() builds a new one for each question.
 */
#include "sapsim/Authority.h"

#include "sapsim/ModuleRegistry.h"
#include "sapsim/SelectOptions.h"
#include "win/Unicode.h"

#include <algorithm>
#include <map>
#include <set>

namespace zl::platform::sapsim {

namespace {

constexpr const char* kActive = "A";

std::string trimmed(std::string s)
{
    // For a string of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

AuthorizationValues valuesOf(const SystemImage& image, const std::string& client, const std::string& object,
                             const std::string& authorization)
{
    AuthorizationValues values;
    image.forEachRowWithKey(L"UST12", {client, object, authorization, kActive}, [&](const auto& row) {
        // A field may come in several rows; their values collect under one name and count as
        // alternatives.
        values[trimmed(row.at(4))].push_back({trimmed(row.at(5)), trimmed(row.at(6))});
        return true;
    });
    return values;
}

bool satisfies(const AuthorizationValues& values, const AuthorityFields& fields)
{
    // A checked field that the authorisation lacks fails it. With no checked fields, any
    // authorisation of the object is enough.
    return std::all_of(fields.begin(), fields.end(), [&](const auto& checked) {
        const auto it = values.find(checked.first);
        return it != values.end() && std::any_of(it->second.begin(), it->second.end(),
                                                 [&](const AuthorizationValue& r) { return r.holds(checked.second); });
    });
}

} // namespace

bool AuthorizationValue::holds(const std::string& value) const
{
    // Ranges compare as strings, not numbers: 01..03 holds "02" but not "2". A '*' in a range
    // bound is an ordinary character.
    if (!to.empty())
        return from <= value && value <= to;
    return matchesPattern(utf8ToWide(value), utf8ToWide(from));
}

UserAuthorizations::UserAuthorizations(const SystemImage& image, const UserRef& user)
{
    for (const auto& profile : AuthorityCheck(image).profiles(user)) {
        std::vector<std::pair<std::string, std::string>> authorizations; // object, name
        image.forEachRowWithKey(L"UST10S", {user.client, profile, kActive}, [&](const auto& row) {
            authorizations.emplace_back(trimmed(row.at(3)), trimmed(row.at(4)));
            return true;
        });
        for (const auto& [object, name] : authorizations)
            byObject_[object].push_back(valuesOf(image, user.client, object, name));
    }
}

bool UserAuthorizations::check(std::string_view object, const AuthorityFields& fields) const
{
    const auto found = byObject_.find(object);
    return found != byObject_.end() &&
           std::any_of(found->second.begin(), found->second.end(),
                       [&](const AuthorizationValues& values) { return satisfies(values, fields); });
}

std::vector<std::string> AuthorityCheck::profiles(const UserRef& user) const
{
    std::vector<std::string> work;
    image_.forEachRowWithKey(L"UST04", {user.client, toUpperAscii(user.name)}, [&](const auto& row) {
        work.push_back(trimmed(row.at(2)));
        return true;
    });
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < work.size(); ++i) { // grows while composites are expanded
        // The set also ends cycles: if A names B and B names A, the list grows to A, B, A and the
        // last is skipped.
        if (work[i].empty() || !seen.insert(work[i]).second)
            continue;
        out.push_back(work[i]);
        image_.forEachRowWithKey(L"UST10C", {user.client, work[i], kActive}, [&](const auto& row) {
            work.push_back(trimmed(row.at(3)));
            return true;
        });
    }
    return out;
}

bool AuthorityCheck::check(const UserRef& user, std::string_view object, const AuthorityFields& fields) const
{
    return UserAuthorizations(image_, user).check(object, fields);
}

bool authorityCheck(const CallContext& call, std::string_view object, const AuthorityFields& fields)
{
    return call.authorizations.check(object, fields);
}

bool mayReadTable(const CallContext& call, std::wstring_view table)
{
    return authorityCheck(call, "S_TABU_DIS", {{"ACTVT", "03"}, {"DICBERCLS", "&NC&"}}) ||
           authorityCheck(call, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", wideToUtf8(table)}});
}

} // namespace zl::platform::sapsim
