#pragma once
// Test support: whole-file reads and writes, the folder of the module's
// fixtures, and the message of an expected exception.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace zl::abap::testing {

inline const std::filesystem::path kConfigTestData = ZL_SOURCE_DIR "/src/libs/config/testdata";

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The text of the `Exception` that `action` throws, "(nothing thrown)" when it returns.
template <typename Exception> std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace zl::abap::testing
