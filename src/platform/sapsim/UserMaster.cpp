/*
 * Keeps users' profiles and authorisations as rows of UST04, UST10C, UST10S and UST12, each row
 * starting with the client. The functions that add rows check names first, then define missing
 * tables, then write, so a refused name leaves the image untouched. grantToUser and
 * grantFullAuthorization are built from addProfileAuthorization, which writes a profile's
 * authorisation with its values, and assignProfile, which links the profile to the user. No
 * function here opens a transaction.
 */
#include "sapsim/UserMaster.h"

#include "win/Unicode.h"

#include <algorithm>
#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

constexpr const char* kActive = "A";
constexpr std::size_t kProfileLength = 12, kAuthorizationLength = 12, kObjectLength = 10, kFieldLength = 10,
                      kValueLength = 40;

void checkName(const std::string& what, const std::string& name, std::size_t length)
{
    if (name.empty() || name.size() > length)
        throw std::invalid_argument(what + " '" + name + "' must have 1 to " + std::to_string(length) +
                                    " characters");
}

// Refuses an unknown object, a field the object doesn't have and a value over 40 characters.
// Fields of the object that the authorisation leaves out are accepted.
void checkAuthorization(const Authorization& authorization)
{
    const AuthorizationObject* object = findAuthorizationObject(authorization.object);
    if (!object)
        throw std::invalid_argument("unknown authorization object " + authorization.object);
    for (const auto& f : authorization.fields) {
        if (std::find(object->fields.begin(), object->fields.end(), f.field) == object->fields.end())
            throw std::invalid_argument("authorization object " + object->name + " has no field " + f.field);
        for (const auto& v : f.values)
            if (v.size() > kValueLength)
                throw std::invalid_argument("authorization value longer than 40 characters: " + v);
    }
}

} // namespace

// "Z_" and ten characters just fill the 12 of a profile name: administrator gives Z_ADMINISTRA.
std::string ownProfileOf(const UserRef& user) { return "Z_" + toUpperAscii(user.name).substr(0, kProfileLength - 2); }

Authorization everyValueOf(std::string_view object)
{
    const AuthorizationObject* known = findAuthorizationObject(object);
    if (!known)
        throw std::invalid_argument("unknown authorization object " + std::string(object));
    Authorization all{known->name, {}};
    for (const auto& field : known->fields)
        all.fields.push_back({field, {"*"}});
    return all;
}

// UST12 and the users' assignments in UST04 aren't touched, so a user keeps the profile, now
// without authorisations.
void clearProfile(SystemImage& image, const std::string& client, const std::string& profile)
{
    defineUserMasterTables(image);
    image.deleteRowsWithKey(L"UST10S", {client, profile});
}

const std::vector<AuthorizationObject>& authorizationObjects()
{
    // Made once, at the first call, and never changed, so the pointers findAuthorizationObject
    // returns stay valid. The list also decides what can be granted: checkAuthorization refuses an
    // object that isn't in it, and SAP_ALL is filled from it.
    static const std::vector<AuthorizationObject> objects = {
        {"/CORVA/OBJ", {"/CORVA/CMP", "ACTVT"}},
        {"S_ADMI_FCD", {"S_ADMI_FCD"}},
        {"S_RFC", {"RFC_TYPE", "RFC_NAME", "ACTVT"}},
        {"S_TABU_DIS", {"ACTVT", "DICBERCLS"}},
        {"S_TABU_NAM", {"ACTVT", "TABLE"}},
        {"S_TABU_RFC", {"ACTVT"}},
        {"S_TCODE", {"TCD"}},
        {"S_TOOLS_EX", {"AUTH"}},
    };
    return objects;
}

const AuthorizationObject* findAuthorizationObject(std::string_view name)
{
    for (const auto& o : authorizationObjects())
        if (o.name == name)
            return &o;
    return nullptr;
}

void defineUserMasterTables(SystemImage& image)
{
    // A table that is already defined is left alone, so each function can call this before it
    // touches the tables.
    for (const wchar_t* table : {L"UST04", L"UST10C", L"UST10S", L"UST12"})
        if (!image.tableDefinition(table))
            image.defineTable(*standardTable(table));
}

void addProfileAuthorization(SystemImage& image, const std::string& client, const std::string& profile,
                             const std::string& name, const Authorization& authorization)
{
    checkName("profile", profile, kProfileLength);
    checkName("authorization", name, kAuthorizationLength);
    checkName("authorization object", authorization.object, kObjectLength);
    checkAuthorization(authorization);
    defineUserMasterTables(image);
    // The old values go first, or a replaced authorisation would keep values the new one no longer
    // has. The key holds object and name but no profile, so the replacement reaches every profile
    // that refers to this authorisation.
    image.deleteRowsWithKey(L"UST12", {client, authorization.object, name, kActive});
    image.rowWriter(L"UST10S").add({client, profile, kActive, authorization.object, name});
    auto values = image.rowWriter(L"UST12");
    // A field without values leaves no row in UST12.
    for (const auto& f : authorization.fields) {
        checkName("authorization field", f.field, kFieldLength);
        for (const auto& v : f.values)
            values.add({client, authorization.object, name, kActive, f.field, v, ""});
    }
}

// Checks the lengths of both names but not whether either profile exists.
void addCompositeChild(SystemImage& image, const std::string& client, const std::string& profile,
                       const std::string& child)
{
    checkName("profile", profile, kProfileLength);
    checkName("profile", child, kProfileLength);
    defineUserMasterTables(image);
    image.rowWriter(L"UST10C").add({client, profile, kActive, child});
}

void assignProfile(SystemImage& image, const UserRef& user, const std::string& profile)
{
    checkName("profile", profile, kProfileLength);
    defineUserMasterTables(image);
    // The user name is stored in upper case, and removeProfile converts it the same way, or its
    // delete would miss the row. The profile name is stored as given.
    image.rowWriter(L"UST04").add({user.client, toUpperAscii(user.name), profile});
}

void removeProfile(SystemImage& image, const UserRef& user, const std::string& profile)
{
    defineUserMasterTables(image);
    image.deleteRow(L"UST04", {user.client, toUpperAscii(user.name), profile});
}

void grantFullAuthorization(SystemImage& image, const UserRef& user)
{
    defineUserMasterTables(image);
    bool defined = false;
    // One row is enough to count as defined, so the scan stops there. An existing SAP_ALL is
    // assigned as it stands, without adding objects it may lack.
    image.forEachRowWithKey(L"UST10S", {user.client, kFullAuthorizationProfile}, [&](const auto&) {
        defined = true;
        return false;
    });
    if (!defined) {
        // All objects can share one authorisation name because the object is part of the key in
        // UST12.
        for (const auto& object : authorizationObjects())
            addProfileAuthorization(image, user.client, kFullAuthorizationProfile, "&_SAP_ALL",
                                    everyValueOf(object.name));
    }
    assignProfile(image, user, kFullAuthorizationProfile);
}

std::string grantToUser(SystemImage& image, const UserRef& user, const Authorization& authorization)
{
    const std::string profile = ownProfileOf(user);
    defineUserMasterTables(image);
    // Authorisation names are unique per object in the client.
    std::string name;
    // Tries ZAUTH_1, ZAUTH_2 and so on until one is free, which fills `name` and ends the loop. If
    // S_RFC already has ZAUTH_1, its next one is ZAUTH_2, while a first one for S_TCODE is still
    // ZAUTH_1.
    for (int n = 1; name.empty(); ++n) {
        const std::string candidate = "ZAUTH_" + std::to_string(n);
        bool taken = false;
        // The search covers all profiles of the client, not just the user's own:
        // addProfileAuthorization replaces values by object and name, so a reused name would
        // overwrite another profile's values. Columns 3 and 4 are object and name, in the order
        // that function writes them. Returning false at a match stops the scan before a later row
        // can reset `taken`.
        image.forEachRowWithKey(L"UST10S", {user.client}, [&](const auto& row) {
            taken = row.at(3) == authorization.object && row.at(4) == candidate;
            return !taken;
        });
        if (!taken)
            name = candidate;
    }
    addProfileAuthorization(image, user.client, profile, name, authorization);
    assignProfile(image, user, profile);
    return name;
}

} // namespace zl::platform::sapsim
