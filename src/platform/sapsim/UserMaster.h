#pragma once
// The user master of a simulated system, kept in the tables a real system
// keeps it in (so the agent reads it back through the table-data modules):
// UST04 user -> profile, UST10C composite profile -> child, UST10S profile
// -> authorisation of an object, UST12 authorisation -> field values. Only
// active versions (AKTPS "A") are written. Callers that need several writes
// to land together wrap them in a transaction.
#include "sapsim/Authority.h"
#include "sapsim/SystemImage.h"

#include <string>
#include <vector>

namespace zl::platform::sapsim {

// An authorisation object and its fields, as the authorisation maintenance knows it.
struct AuthorizationObject {
    std::string name;
    std::vector<std::string> fields;
};
// Every object the simulated modules check; SAP_ALL holds "*" for each field of each.
const std::vector<AuthorizationObject>& authorizationObjects();
const AuthorizationObject* findAuthorizationObject(std::string_view name);

// The values of one authorisation: a field may hold several values.
struct AuthorizationField {
    std::string field;
    std::vector<std::string> values;
};
struct Authorization {
    std::string object;
    std::vector<AuthorizationField> fields;
};

inline constexpr const char* kFullAuthorizationProfile = "SAP_ALL";

// An authorisation of the object with "*" for each of its fields.
Authorization everyValueOf(std::string_view object);

// Writes the user master tables' definitions when the image lacks them.
void defineUserMasterTables(SystemImage& image);

// Adds (or replaces) the authorisation `name` of `profile`. Throws
// std::invalid_argument for an unknown object, a field the object lacks, or
// a name longer than its column.
void addProfileAuthorization(SystemImage& image, const std::string& client, const std::string& profile,
                             const std::string& name, const Authorization& authorization);
void addCompositeChild(SystemImage& image, const std::string& client, const std::string& profile,
                       const std::string& child);
void assignProfile(SystemImage& image, const UserRef& user, const std::string& profile);
void removeProfile(SystemImage& image, const UserRef& user, const std::string& profile);
// Drops every authorisation of the profile (its values stay for other profiles that share them).
void clearProfile(SystemImage& image, const std::string& client, const std::string& profile);
// The profile grantToUser fills: "Z_" + the user's first ten characters.
std::string ownProfileOf(const UserRef& user);

// Gives the user the full authorisation: profile SAP_ALL, defined in the
// client with "*" for every field of every known object when missing.
void grantFullAuthorization(SystemImage& image, const UserRef& user);
// Adds one authorisation to the user's own profile "Z_" + the user's first
// ten characters (made and assigned when missing); returns its name.
std::string grantToUser(SystemImage& image, const UserRef& user, const Authorization& authorization);

} // namespace zl::platform::sapsim
