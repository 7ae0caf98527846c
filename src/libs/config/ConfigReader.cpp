#include "ConfigReader.h"

#include "ConfigExceptions.h"
#include "ConfigFileText.h"
#include "ConfigFromToml.h"
#include "util/FileLock.h"

#include <fmt/format.h>
#include <sstream>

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
    std::istringstream text(readConfigTextShared(configPath));
    return toml::parse(text, configPath.string());
}

int getConfigVersion(const toml::value& document)
{
    if (!document.contains("version"))
        return 0;
    return toInt32(toml::find(document, "version"));
}

} // namespace zl::abap::config
