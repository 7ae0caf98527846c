#pragma once
// A landscape for tests: a temporary directory, published as ZL_SAP_LANDSCAPE,
// with one system image "QAS" on host "sapqas", system number 00, user
// TESTER / "secret" in client 100. Removed again on destruction.
#include "sapsim/SystemImage.h"

#include <filesystem>
#include <string>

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

private:
    std::filesystem::path directory_;
    std::string imagePath_;
};

} // namespace zl::platform::sapsim
