/*
 * Builds the agent's folder paths by appending fixed names to a normalized base, and turns lock
 * names into lock files on disk. The path functions only compute text, so they work for folders
 * that do not exist. lockFilePathUnder joins both halves: it takes the private folder, escapes the
 * name and creates what is missing.
 */
#include "AgentDirectories.h"

#include "FileLock.h"
#include "win/KnownFolders.h"

namespace zl::abap::util {

namespace fs = std::filesystem;

fs::path toNormalForm(const fs::path& path) { return path.lexically_normal(); }

fs::path getSystemAppDataDir()
{
    return toNormalForm(platform::programDataFolder() / "Corvanta" / "Zephlane" / "ABAP Agent");
}

fs::path getConfigDir(const fs::path& dir) { return toNormalForm(toNormalForm(dir) / "config"); }

fs::path getDefaultConfigFilePath() { return toNormalForm(getConfigDir(getSystemAppDataDir()) / "config.toml"); }

fs::path getSystemLogsDir(const fs::path& dir) { return toNormalForm(toNormalForm(dir) / "public" / "Logs"); }

fs::path getPublicDir(const fs::path& dir) { return toNormalForm(dir) / "public"; }

fs::path getLogsDir(const fs::path& dir) { return getPublicDir(dir) / "Logs"; }

fs::path getPrivateDir(const fs::path& dir) { return toNormalForm(dir) / "private"; }

std::string escapeLockName(std::string_view name)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
        // A plain char may be signed; as unsigned, byte 0xC3 splits into 12 and 3 and gives "_c3"
        // instead of a negative table index.
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          byte == '-' || byte == '.';
        if (kept) {
            escaped += c;
        } else {
            escaped += '_';
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0x0F];
        }
    }
    return escaped.empty() ? std::string("_") : escaped;
}

fs::path lockFilePathUnder(const fs::path& userDataDir, std::string_view category, std::string_view name)
{
    const fs::path folder = getPrivateDir(userDataDir) / "locks" / fs::path(category);
    // The folders must come first, as the lock file is created inside them.
    createLockFolders(folder);
    fs::path file = folder / (escapeLockName(name) + ".lock");
    createLockFile(file);
    return file;
}

} // namespace zl::abap::util
