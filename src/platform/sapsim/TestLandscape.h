#pragma once
// A landscape for tests: a temporary directory, published as ZL_SAP_LANDSCAPE,
// with one system image "QAS" on host "sapqas", system number 00, user
// TESTER / "secret" in client 100, who holds SAP_ALL. Removed again on destruction.
#include "sapsim/SystemImage.h"
#include "sapsim/UserMaster.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

class TestLandscape {
public:
    explicit TestLandscape(const SystemAttributes& attributes = defaultAttributes());
    TestLandscape(const TestLandscape&) = delete;
    TestLandscape& operator=(const TestLandscape&) = delete;
    ~TestLandscape();

    static SystemAttributes defaultAttributes();
    static constexpr const char* kClient = "100";
    static constexpr const char* kUser = "TESTER";
    static constexpr const char* kPassword = "secret";

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& imagePath() const { return imagePath_; }
    // A fresh connection to the image (tests script faults and read the log through it).
    SystemImage image() const { return SystemImage::open(imagePath_); }

    // A further system "<sysId>.db" on `host` (system number 00) with the same
    // user TESTER, who holds SAP_ALL; systemPath names its image.
    SystemImage addSystem(const std::string& sysId, const std::string& host) const;
    std::string systemPath(const std::string& sysId) const;

    // What a user needs to call the add-on's modules at all: S_RFC for every
    // module, /CORVA/OBJ, and S_TABU_RFC for reading tables remotely.
    static std::vector<Authorization> callingRights();
    // A user of client 100 without any authorisation.
    void addRestrictedUser(const std::string& user, const std::string& password) const;
    // The system's clock runs in `clockZone`, `clockOffsetSeconds` off, and its
    // TTZCU names `ttzcu` in client 000 and the test client, readable through
    // the add-on's table modules (what an agent's clock synchronisation needs).
    void setTimeZone(const std::string& clockZone, const std::string& ttzcu, int clockOffsetSeconds = 0) const;
    // Takes SAP_ALL from the user and grants exactly these authorisations (one each).
    void restrict(const std::string& user, const std::vector<Authorization>& authorizations) const;

private:
    std::filesystem::path directory_;
    std::string imagePath_;
};

} // namespace zl::platform::sapsim
