#pragma once
// The "Authorizations" section of the destination test: the RFC user's
// profiles, composite profiles and authorisations read from the user master
// (UST04, UST10C, UST10S, UST12) and held against what the agent needs.
// Values are compared as exact texts: a pattern or range the user holds that
// is not one of the accepted texts counts as missing (a false alarm, never a
// false pass).
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap::cli {

struct AuthorizationFieldCheck {
    std::string field;
    std::vector<std::string> acceptedValues;
};

struct AuthorizationObjectCheck {
    std::string object;
    std::vector<AuthorizationFieldCheck> fields;
};

struct AuthorizationRequirement {
    std::string description;
    std::vector<AuthorizationObjectCheck> alternatives;
};

struct UserAuthorizationField {
    std::string field;
    std::vector<std::string> values;
};

struct UserAuthorization {
    std::string profile;
    std::string object;
    std::string authorization;
    std::vector<UserAuthorizationField> fields;
};

inline constexpr std::array<std::string_view, 5> relevantAuthorizationObjects{"/CORVA/OBJ", "S_ADMI_FCD", "S_RFC",
                                                                              "S_TABU_NAM", "S_TABU_RFC"};

// The 43 requirements, in the order they are evaluated and reported.
const std::vector<AuthorizationRequirement>& requiredAuthorizations();

// The PROFILE values of UST04 for the user name in upper case.
std::vector<std::string> readUserProfiles(rfccpp::RfcConn& connection, std::string_view userName);

// Every profile once, in order of discovery; `children` names a profile's
// direct children.
std::vector<std::string> expandProfiles(std::vector<std::string> profiles,
                                        const std::function<std::vector<std::string>(std::string_view)>& children);

// The active children of a composite profile (UST10C).
std::vector<std::string> expandChildProfiles(rfccpp::RfcConn& connection, std::string_view profile);

// Per profile and object, the profile's active authorisations with their
// values; UST12 is read once per (object, authorisation).
std::vector<UserAuthorization> collectUserAuthorizations(rfccpp::RfcConn& connection,
                                                         std::span<const std::string> profiles,
                                                         std::span<const std::string_view> objects);

bool matchesAuthorization(const AuthorizationObjectCheck& check, const UserAuthorization& authorization);

bool testRequiredAuthorizations(rfccpp::RfcConn& connection, std::string_view userName);

} // namespace zl::abap::cli
