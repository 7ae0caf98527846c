#include "sapsim/TestLandscape.h"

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

TestLandscape::TestLandscape(const SystemAttributes& attributes)
{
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
    clearProfile(img, kClient, ownProfileOf({kClient, user}));
    for (const auto& a : authorizations)
        grantToUser(img, {kClient, user}, a);
}

TestLandscape::~TestLandscape()
{
    unsetenv("ZL_SAP_LANDSCAPE");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace zl::platform::sapsim
