#pragma once
// AUTHORITY-CHECK as the simulated systems run it. A user's authorisations
// come from the user master tables of the logon client: the profiles of the
// user (UST04), expanded through composite profiles (UST10C), the active
// authorisations of each profile for the object (UST10S) and their field
// values (UST12). A check passes when ONE authorisation of the object
// satisfies every checked field at once; a value matches when it equals the
// checked value, is a pattern that matches it ('*' any run, '+' one
// character), or, with BIS filled, is a range VON..BIS that holds it.
// A user without profiles has no authorisations at all.
#include "sapsim/SystemImage.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zl::platform::sapsim {

struct CallContext;

struct UserRef {
    std::string client;
    std::string name;
};

// Checked fields and the value checked for each (ACTVT among them).
using AuthorityFields = std::vector<std::pair<std::string, std::string>>;

// One value of an authorisation field: a value or pattern, or with `to` a range.
struct AuthorizationValue {
    std::string from, to;
    bool holds(const std::string& value) const;
};
// The values of one authorisation, by field.
using AuthorizationValues = std::map<std::string, std::vector<AuthorizationValue>>;

// A user's authorisations read once from the user master, every check
// answered from them.
class UserAuthorizations {
public:
    UserAuthorizations(const SystemImage& image, const UserRef& user);

    bool check(std::string_view object, const AuthorityFields& fields) const;

private:
    std::map<std::string, std::vector<AuthorizationValues>, std::less<>> byObject_;
};

// Checks read the user master afresh each time.
class AuthorityCheck {
public:
    explicit AuthorityCheck(const SystemImage& image) : image_(image) {}

    bool check(const UserRef& user, std::string_view object, const AuthorityFields& fields) const;
    // The user's profiles with every profile their composites name, each once.
    std::vector<std::string> profiles(const UserRef& user) const;

private:
    const SystemImage& image_;
};

// The check for the user logged on to the call.
bool authorityCheck(const CallContext& call, std::string_view object, const AuthorityFields& fields);

// Display access to a table's rows: S_TABU_DIS for its authorisation group
// (the image's tables have none: "&NC&") or S_TABU_NAM for its name, ACTVT 03.
bool mayReadTable(const CallContext& call, std::wstring_view table);

} // namespace zl::platform::sapsim
