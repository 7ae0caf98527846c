#include "ConfigReader.h"

#include "ConfigExceptions.h"
#include "ConfigFromToml.h"
#include "TomlNesting.h"
#include "util/FileLock.h"

#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zl::abap::config {

namespace fs = std::filesystem;

fs::path configLockPath(const fs::path& configPath)
{
    if (fs::is_directory(configPath))
        throw ConfigException(fmt::format("configPath must be a file path, not a directory: {}", configPath.string()));
    const fs::path folder = configPath.parent_path() / "locks";
    util::createLockFolders(folder);
    fs::path file = folder / (configPath.filename().string() + ".lock");
    util::createLockFile(file);
    return file;
}

toml::value parseConfig(const fs::path& configPath)
{
    if (!fs::exists(configPath))
        throw ConfigException(fmt::format("Config file does not exist: {}", configPath.string()));
    // Opening a FIFO or a device would block or read endlessly.
    if (!fs::is_directory(configPath) && !fs::is_regular_file(configPath))
        throw ConfigException(fmt::format("Config file is not a regular file: {}", configPath.string()));
    util::FileLock lock(configLockPath(configPath));
    lock.lock(util::LockMode::Shared);
    // The lock is released when `lock` closes, also when parsing throws.
    std::ifstream file(configPath, std::ios::binary);
    if (!file.good())
        throw std::runtime_error("toml::parse: file open error -> " + configPath.string());
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    refuseDeepTomlNesting(text);
    std::istringstream stream(text);
    return toml::parse(stream, configPath.string());
}

int getConfigVersion(const toml::value& document)
{
    if (!document.contains("version"))
        return 0;
    return toInt32(toml::find(document, "version"));
}

} // namespace zl::abap::config
