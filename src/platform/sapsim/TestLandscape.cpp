/*
 * Creates a throwaway directory of system image files and points the process at it through an
 * environment variable. The constructor builds the first image with a fully authorised user. Later
 * calls either reopen that image by its path to change users, rights or clock settings, or add
 * another image beside it. The variable is process-wide, so a second live landscape would replace
 * the first one's setting.
 */
#include "sapsim/TestLandscape.h"

#include "sapsim/Dictionary.h"
#include "sapsim/UserMaster.h"

#include <cstdlib>
#include <stdexcept>

namespace zl::platform::sapsim {

SystemAttributes TestLandscape::defaultAttributes()
{
    SystemAttributes a;
    a.sysId = "QAS";
    a.sysnr = "00";
    a.hosts = {"sapqas"};
    return a;
}

void TestLandscape::setTimeZone(const std::string& clockZone, const std::string& ttzcu,
                                int clockOffsetSeconds) const
{
    auto image = this->image();
    for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                               "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
        image.setModule(module, true);
    image.setAttribute("time_zone", clockZone);
    image.setAttribute("clock_offset", std::to_string(clockOffsetSeconds));
    image.defineTable(*standardTable(L"TTZCU"));
    // Emptying the table first means a repeated call leaves just the two rows written below, one
    // for client 000 and one for client 100.
    image.clearTable(L"TTZCU");
    auto rows = image.rowWriter(L"TTZCU");
    for (const char* client : {"000", kClient})
        rows.add({client, ttzcu, ttzcu, "X"});
}

TestLandscape::TestLandscape(const SystemAttributes& attributes)
{
    // mkdtemp overwrites the six X characters in place, so the path must sit in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zl-landscape-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary landscape");
    directory_ = pattern;
    imagePath_ = (directory_ / (attributes.sysId + ".db")).string();
    SystemImage image = SystemImage::create(imagePath_, attributes);
    image.addUser(kClient, kUser, kPassword);
    grantFullAuthorization(image, {kClient, kUser});
    setenv("ZL_SAP_LANDSCAPE", directory_.c_str(), 1);
}

SystemImage TestLandscape::addSystem(const std::string& sysId, const std::string& host) const
{
    SystemAttributes attributes;
    attributes.sysId = sysId;
    attributes.hosts = {host};
    SystemImage image = SystemImage::create(systemPath(sysId), attributes);
    image.addUser(kClient, kUser, kPassword);
    grantFullAuthorization(image, {kClient, kUser});
    return image;
}

std::string TestLandscape::systemPath(const std::string& sysId) const
{
    return (directory_ / (sysId + ".db")).string();
}

std::vector<Authorization> TestLandscape::callingRights()
{
    return {everyValueOf("S_RFC"), everyValueOf("/CORVA/OBJ"), {"S_TABU_RFC", {{"ACTVT", {"03"}}}}};
}

void TestLandscape::addRestrictedUser(const std::string& user, const std::string& password) const
{
    image().addUser(kClient, user, password);
}

void TestLandscape::restrict(const std::string& user, const std::vector<Authorization>& authorizations) const
{
    SystemImage img = image();
    removeProfile(img, {kClient, user}, kFullAuthorizationProfile);
    // Rights left in the user's own profile by an earlier call would otherwise add to the new
    // ones.
    clearProfile(img, kClient, ownProfileOf({kClient, user}));
    for (const auto& a : authorizations)
        grantToUser(img, {kClient, user}, a);
}

TestLandscape::~TestLandscape()
{
    unsetenv("ZL_SAP_LANDSCAPE");
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace zl::platform::sapsim
