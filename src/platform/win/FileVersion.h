#pragma once
// Stand-in for the Windows file version resource.
//
// A program or library of our build carries its version in an ELF note (owner
// "Zephlane", type 1, two 32-bit words laid out as the version resource's file
// version: major << 16 | minor, build << 16 | revision), embedded by the CMake
// function zl_version_note. Any other shared object takes its version from the
// real file name behind its soname (libstdc++.so.6 -> libstdc++.so.6.0.30 gives
// 6.0.30.0). Other files have no version.
#include "WinTypes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zl::platform {

struct FileVersionWords {
    std::uint32_t mostSignificant = 0;  // major << 16 | minor
    std::uint32_t leastSignificant = 0; // build << 16 | revision
    bool operator==(const FileVersionWords&) const = default;
};

inline constexpr std::string_view kVersionNoteOwner = "Zephlane";
inline constexpr std::uint32_t kVersionNoteType = 1;

// Empty when the file has no version (or cannot be opened, as Windows reports
// no version resource then); a Win32 error code when reading the file fails.
std::expected<std::optional<FileVersionWords>, DWORD> readFileVersion(const std::filesystem::path& path);

// "libfoo.so.1.2.3" -> 1.2.3.0; empty unless the name ends in ".so." and one to
// four numbers that fit 16 bits.
std::optional<FileVersionWords> versionFromSharedObjectName(std::string_view fileName);

} // namespace zl::platform
