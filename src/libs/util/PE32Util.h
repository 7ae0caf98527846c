#pragma once
// Executable utilities: regular-file check, file versions, and the memory use
// of the running watcher processes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

class ILogger;

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    // "{}.{}.{}.{}"
    std::string text() const;
    bool operator==(const FileVersion&) const = default;
};

// Returns when `path` exists and is not a directory. Throws std::invalid_argument
// "File does not exist: '<path>'" or "Expected a file, got directory: '<path>'",
// or std::system_error "Failed to inspect '<path>'" for other failures.
void checkRegularFile(const std::filesystem::path& path);

// Opens an executable image for reading its headers: checkRegularFile, then
// std::system_error "Failed to read file size for '<path>'" (Win32 code),
// std::invalid_argument "File is too small to be <kind>: '<path>'" below
// `minimumSize` bytes, std::runtime_error "Failed to open <format> file '<path>'".
// `kind` is "a PE image" or "an ELF image", `format` "PE" or "ELF".
struct ImageFile {
    std::ifstream in;
    std::uintmax_t size = 0;
};
ImageFile openImageFile(const std::filesystem::path& path, std::uintmax_t minimumSize, std::string_view kind,
                        std::string_view format);

// The file's version: our programs' embedded version, or a shared object's
// version from its real file name; empty for other files. Throws as
// checkRegularFile, and std::system_error "Failed to read version info from
// '<path>'" (Win32 code) when reading fails.
std::optional<FileVersion> getFileVersion(const std::filesystem::path& path);

namespace pe32 {

// Logs at debug, for each running process of `programName`, "Working set={:3d}Mb.
// Peak={:3d}Mb. Filename={}". The name is a parameter for tests only.
void LogMemoryUsage(std::shared_ptr<spdlog::logger> logger, std::string_view programName = "watcher");
void LogMemoryUsage(const std::shared_ptr<ILogger>& logger, std::string_view programName = "watcher");

} // namespace pe32
} // namespace zl::abap::util
