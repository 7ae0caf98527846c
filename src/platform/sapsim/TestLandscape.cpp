#include "sapsim/TestLandscape.h"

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
    setenv("ZL_SAP_LANDSCAPE", directory_.c_str(), 1);
}

TestLandscape::~TestLandscape()
{
    unsetenv("ZL_SAP_LANDSCAPE");
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace zl::platform::sapsim
