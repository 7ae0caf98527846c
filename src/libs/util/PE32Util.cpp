/*
 * Inspects files and running processes, and turns failures into exceptions that name the path. The
 * file functions all start with checkRegularFile, so a missing path or a directory is reported the
 * same way everywhere, and only then read a size, a stream or a version. System errors leave here
 * as Win32 codes, translated from errno where the standard library reported them. The memory
 * logging is separate and drops its own lookup failures silently.
 */
#include "PE32Util.h"

#include "ILogger.h"
#include "win/FileVersion.h"
#include "win/Processes.h"
#include "win/Win32Error.h"

#include <fmt/format.h>
#include <gsl/assert>
#include <spdlog/logger.h>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zl::abap::util {

std::string FileVersion::text() const { return fmt::format("{}.{}.{}.{}", major, minor, build, revision); }

void checkRegularFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before `ec`, because status() may set `ec` for a missing path too. The other order
    // would report a missing file as a failed inspection.
    if (status.type() == std::filesystem::file_type::not_found)
        throw std::invalid_argument(fmt::format("File does not exist: '{}'", path.string()));
    // Reached by failures other than absence, such as a symbolic link that points to itself.
    if (ec)
        throw std::system_error(
            std::error_code(static_cast<int>(platform::win32ErrorFromErrno(ec.value())), platform::win32Category()),
            fmt::format("Failed to inspect '{}'", path.string()));
    if (status.type() == std::filesystem::file_type::directory)
        throw std::invalid_argument(fmt::format("Expected a file, got directory: '{}'", path.string()));
}

ImageFile openImageFile(const std::filesystem::path& path, std::uintmax_t minimumSize, std::string_view kind,
                        std::string_view format)
{
    checkRegularFile(path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        throw std::system_error(
            std::error_code(static_cast<int>(platform::win32ErrorFromErrno(ec.value())), platform::win32Category()),
            fmt::format("Failed to read file size for '{}'", path.string()));
    // The limit itself passes: with a minimum of 64, a file of 63 bytes is refused and one of 64
    // is accepted.
    if (size < minimumSize)
        throw std::invalid_argument(fmt::format("File is too small to be {}: '{}'", kind, path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(fmt::format("Failed to open {} file '{}'", format, path.string()));
    // The stream is handed over at byte 0 with nothing read, so the caller can start directly with
    // the first header.
    return {std::move(in), size};
}

std::optional<FileVersion> getFileVersion(const std::filesystem::path& path)
{
    checkRegularFile(path);
    const auto words = platform::readFileVersion(path);
    // The result has two levels: the outer one is empty when reading failed, the inner one when
    // the file simply carries no version.
    if (!words)
        throw std::system_error(std::error_code(static_cast<int>(words.error()), platform::win32Category()),
                                fmt::format("Failed to read version info from '{}'", path.string()));
    if (!*words)
        return std::nullopt;
    const auto& v = **words;
    // Each 32-bit word holds two parts, the high half first. A most significant word of 0x00060001
    // gives major 6 and minor 1.
    return FileVersion{static_cast<std::uint16_t>(v.mostSignificant >> 16),
                       static_cast<std::uint16_t>(v.mostSignificant & 0xFFFF),
                       static_cast<std::uint16_t>(v.leastSignificant >> 16),
                       static_cast<std::uint16_t>(v.leastSignificant & 0xFFFF)};
}

namespace pe32 {

void LogMemoryUsage(std::shared_ptr<spdlog::logger> logger, std::string_view programName)
{
    Expects(logger != nullptr);
    // When the processes cannot be listed, nothing is logged and the caller is not told.
    const auto processes = platform::listProcesses();
    if (!processes)
        return;
    // The figures have always been shown in units of 1024000 bytes.
    constexpr std::uint64_t kMb = 1024000;
    for (const auto& process : *processes) {
        if (process.name != programName)
            continue;
        // A process may end between the listing and this read; it is then skipped and the loop
        // goes on. The divisions drop the remainder, so 2500000 bytes are shown as 2.
        if (const auto memory = platform::readProcessMemory(process.pid))
            logger->debug("Working set={:3d}Mb. Peak={:3d}Mb. Filename={}", memory->workingSetBytes / kMb,
                          memory->peakWorkingSetBytes / kMb, programName);
    }
}

// Unwraps the spdlog logger and passes it to the other overload, which checks that pointer in
// turn. The check here has to come before the wrapper is dereferenced.
void LogMemoryUsage(const std::shared_ptr<ILogger>& logger, std::string_view programName)
{
    Expects(logger != nullptr);
    LogMemoryUsage(logger->getLogger(), programName);
}

} // namespace pe32
} // namespace zl::abap::util
