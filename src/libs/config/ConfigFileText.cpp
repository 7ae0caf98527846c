/*
 * Reads the configuration file in one piece under a shared lock and vets the bytes before a parser
 * sees them. The order is fixed: existence and file kind, then the lock, then the read, then the
 * UTF-8 check, then the nesting check. The identity taken during the read is remembered per path,
 * which lets a later replacement notice that the file changed in between.
 */
#include "ConfigFileText.h"

#include "ConfigExceptions.h"
#include "ConfigFileIdentity.h"
#include "ConfigReader.h"
#include "TomlNesting.h"
#include "util/FileLock.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::config {

namespace fs = std::filesystem;

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string readWholeFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "file open error -> " + path.string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Taken through the open descriptor, so it belongs to the file whose bytes are read even if
    // another file is renamed over the path meanwhile.
    const FileIdentity identity = identityOfOpenFile(fd, path);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // A failed read throws before this point, so no identity is remembered for text the caller
    // never got.
    rememberConfigIdentity(path, identity);
    return text;
}

} // namespace

void checkUtf8ConfigText(std::string_view text, const std::string& source)
{
    const auto bad = util::firstInvalidUtf8(text);
    if (!bad)
        return;
    const std::string_view before = text.substr(0, *bad);
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const auto line = std::ranges::count(before, '\n') + 1;
    // Continuation bytes are skipped so that a character counts once: for "aü" followed by a bad
    // byte, the part before it holds 3 bytes but 2 characters, giving column 3.
    const auto column = std::ranges::count_if(before.substr(lineStart), [](char c) { return !isContinuationByte(c); }) + 1;
    throw ConfigException(fmt::format("{} is not valid UTF-8 text: bad byte 0x{:02X} at line {}, column {}", source,
                                      static_cast<unsigned char>(text[*bad]), line, column));
}

std::string readConfigTextShared(const fs::path& configPath)
{
    if (!fs::exists(configPath))
        throw ConfigException(fmt::format("Config file does not exist: {}", configPath.string()));
    // Opening a FIFO or a device would block or read endlessly.
    if (!fs::is_directory(configPath) && !fs::is_regular_file(configPath))
        throw ConfigException(fmt::format("Config file is not a regular file: {}", configPath.string()));
    util::FileLock lock(configLockPath(configPath));
    lock.lock(util::LockMode::Shared);
    std::string text = readWholeFile(configPath);
    checkUtf8ConfigText(text, configPath.string());
    refuseDeepTomlNesting(text);
    return text;
}

} // namespace zl::abap::config
