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
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

struct ValueRange {
    std::string from, to;

    bool holds(const std::string& value) const
    {
        if (!to.empty())
            return from <= value && value <= to;
        return matchesPattern(utf8ToWide(value), utf8ToWide(from));
    }
};

// field -> values of one authorisation
using AuthorizationValues = std::map<std::string, std::vector<ValueRange>>;

AuthorizationValues valuesOf(const SystemImage& image, const std::string& client, const std::string& object,
                             const std::string& authorization)
{
    AuthorizationValues values;
    image.forEachRowWithKey(L"UST12", {client, object, authorization, kActive}, [&](const auto& row) {
        values[trimmed(row.at(4))].push_back({trimmed(row.at(5)), trimmed(row.at(6))});
        return true;
    });
    return values;
}

bool satisfies(const AuthorizationValues& values, const AuthorityFields& fields)
{
    return std::all_of(fields.begin(), fields.end(), [&](const auto& checked) {
        const auto it = values.find(checked.first);
        return it != values.end() && std::any_of(it->second.begin(), it->second.end(),
                                                 [&](const ValueRange& r) { return r.holds(checked.second); });
    });
}

} // namespace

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
    const std::string objectName(object);
    for (const auto& profile : profiles(user)) {
        std::vector<std::string> authorizations;
        image_.forEachRowWithKey(L"UST10S", {user.client, profile, kActive, objectName}, [&](const auto& row) {
            authorizations.push_back(trimmed(row.at(4)));
            return true;
        });
        for (const auto& a : authorizations)
            if (satisfies(valuesOf(image_, user.client, objectName, a), fields))
                return true;
    }
    return false;
}

bool authorityCheck(const CallContext& call, std::string_view object, const AuthorityFields& fields)
{
    return AuthorityCheck(call.image).check({call.logon.client, call.logon.user}, object, fields);
}

bool mayReadTable(const CallContext& call, std::wstring_view table)
{
    return authorityCheck(call, "S_TABU_DIS", {{"ACTVT", "03"}, {"DICBERCLS", "&NC&"}}) ||
           authorityCheck(call, "S_TABU_NAM", {{"ACTVT", "03"}, {"TABLE", wideToUtf8(table)}});
}

} // namespace zl::platform::sapsim
