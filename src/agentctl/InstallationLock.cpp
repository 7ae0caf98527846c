/*
 * Lets commands that change an installation run side by side while a decryption runs alone, using
 * one lock file per configuration file, held shared or exclusive. holdInstallation returns the
 * held lock, no lock when none is needed, or the message for the user.
 */
#include "InstallationLock.h"

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDecryptRuns =
    "security decrypt is running: run this command again when it has finished. Nothing was changed.";
constexpr const char* kChangeRuns = "Another agentctl command that changes the installation is running: run security "
                                    "decrypt again when it has finished. Nothing was changed.";

} // namespace

fs::path installationLockPath(const fs::path& configPath)
{
    const fs::path folder = configPath.parent_path() / "locks";
    util::createLockFolders(folder);
    // conf/config.toml gives conf/locks/config.toml.installation.lock, so configurations in one
    // folder do not block each other.
    fs::path file = folder / (configPath.filename().string() + ".installation.lock");
    util::createLockFile(file);
    return file;
}

std::expected<std::optional<util::FileLock>, std::string> holdInstallation(const fs::path& configPath,
                                                                           InstallationUse use)
{
    if (use == InstallationUse::ReadsOnly)
        return std::nullopt;
    // The folders must exist before the lock file can be placed among them; for other uses a
    // missing folder means there is nothing to lock.
    if (use == InstallationUse::Creates)
        createConfigFolders(configPath);
    else if (!fs::is_directory(configPath.parent_path()))
        return std::nullopt;
    const fs::path file = installationLockPath(configPath);
    util::FileLock lock(file);
    const bool alone = use == InstallationUse::RunsAlone;
    if (lock.tryLock(alone ? util::LockMode::Exclusive : util::LockMode::Shared))
        return std::optional<util::FileLock>(std::move(lock));
    // A shared request is refused only by an exclusive holder, hence the decryption message.
    if (!alone)
        return std::unexpected(kDecryptRuns);
    // Shared holders change the installation; an exclusive one is another decryption.
    util::FileLock probe(file);
    return std::unexpected(probe.tryLock(util::LockMode::Shared) ? kChangeRuns : kDecryptRuns);
}

void createConfigFolders(const fs::path& configPath)
{
    fs::path folder;
    for (const auto& part : configPath.parent_path()) {
        folder /= part;
        if (fs::exists(folder))
            continue;
        fs::create_directory(folder);
        // Set explicitly because the umask can narrow a new folder's permissions; existing folders
        // keep theirs.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
}

} // namespace zl::abap::cli
