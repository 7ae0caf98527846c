#pragma once
// A fuzz target's own folder for the files it hands to the code under test:
// made once per process under the temporary directory, removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zl::fuzz {

inline const std::filesystem::path& scratchFolder(const char* target)
{
    static const std::filesystem::path folder = [target] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(target) + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        static std::filesystem::path removedAtExit;
        removedAtExit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removedAtExit, ignored);
        });
        return removedAtExit;
    }();
    return folder;
}

// The input as the whole content of `file`.
inline void writeInput(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace zl::fuzz
