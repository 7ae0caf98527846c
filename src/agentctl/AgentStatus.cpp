/*
 * Gathers the health report of an installation: who can access its folders, whether the RFC
 * library and the required programs are present, and where the user data lies. collectAgentStatus
 * runs the checks one after another and fills a single AgentStatus. The checks run through
 * runInspector, the access rows and the extra account probes each deal with their own failure, so
 * that one unreadable path does not cost the rest of the report. The paths are brought to normal
 * form first, outside that protection, so an error there ends the whole collection.
 */
#include "AgentStatus.h"

#include "CliLogger.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/ElfImage.h"

#include <cerrno>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <system_error>

namespace zl::abap::cli::status_internal {

namespace fs = std::filesystem;

namespace {

// Returned and not thrown, so that the throw stands visibly at the caller.
std::system_error inspectFailure(const std::error_code& error, const fs::path& path)
{
    return std::system_error(error, fmt::format("Failed to inspect '{}'", path.string()));
}

// Equivalence as a question: a path that cannot be compared is not the same object.
bool sameObject(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A failure is kept as text in the row. If only the second query throws, the operator's access
// found before it stays in the row beside the error.
AccessRow inspectAccessRow(std::string name, fs::path path)
{
    AccessRow row{std::move(name), std::move(path), {}, {}, {}};
    try {
        row.currentOperator = util::currentOperatorAccess(row.path);
        row.networkService = util::networkServiceAccess(row.path);
    } catch (const std::exception& error) {
        row.error = error.what();
    }
    return row;
}

CustomUserdata inspectCustomUserdata(const fs::path& userdata, const fs::path& appData)
{
    CustomUserdata result{userdata, isUnderAppData(userdata, appData), {}};
    // Only user data outside the application data folder is queried; for the default location
    // networkService stays empty.
    if (!result.isDefault)
        result.networkService = util::networkServiceAccess(userdata);
    return result;
}

} // namespace

std::string surfaceInspectorFailure(const std::exception& error)
{
    cliSpdLogger()->debug("Sub-inspector threw, surfacing per-row: {}", error.what());
    return error.what();
}

fs::path runningExecutableDirectory()
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw std::system_error(ec.value(), std::system_category(), "GetModuleFileNameW failed");
    return program.parent_path().lexically_normal();
}

// Compares by file identity first, then by text. With appData /var/lib and userdata /var/lib/zl
// the growing prefix is "/", "/var", "/var/lib", and the third matches. A symbolic link to appData
// matches as well.
bool isUnderAppData(const fs::path& userdata, const fs::path& appData)
{
    fs::path prefix;
    for (const auto& part : userdata) {
        prefix /= part;
        if (sameObject(prefix, appData))
            return true;
    }
    // For paths that do not exist and so cannot be compared by identity. /var/lib/zl gives "zl"
    // and counts as under, /var/other gives "../other" and does not; equal paths give "." and
    // count.
    const fs::path relative = userdata.lexically_relative(appData);
    return !relative.empty() && !relative.has_root_path() && *relative.begin() != "..";
}

RfcArchitecture architectureOfMachine(std::uint16_t machine)
{
    switch (machine) {
    case util::kElfMachineX86:
        return RfcArchitecture::X86;
    case util::kElfMachineX64:
        return RfcArchitecture::X64;
    case util::kElfMachineArm64:
        return RfcArchitecture::Arm64;
    default:
        return RfcArchitecture::Unknown;
    }
}

RfcLibraryInfo inspectRfcLibrary(const fs::path& install)
{
    RfcLibraryInfo info;
    info.path = install / kRfcLibraryName;
    std::error_code ec;
    // A missing file is not an error here; ec is set only when the question could not be answered.
    info.found = fs::exists(info.path, ec);
    if (ec)
        throw inspectFailure(ec, info.path);
    if (!info.found)
        return info;
    // The image is validated before its version is read, and a file that fails throws, so a found
    // library never comes back half described.
    info.architecture = architectureOfMachine(util::validateElfImage(info.path));
    info.version = util::getFileVersion(info.path);
    return info;
}

ExecutableCheck inspectExecutables(const fs::path& install, const fs::path& executableDirectory)
{
    ExecutableCheck check;
    check.install = install;
    check.executableDirectory = executableDirectory;
    // Names are case-sensitive here, so the canonical forms must match exactly.
    check.installMatches = sameObject(install, executableDirectory);
    // A second try for folders that could not be matched by identity, such as ones that do not
    // exist. Both conversions must succeed, or two empty results would compare equal.
    if (!check.installMatches) {
        std::error_code installError, directoryError;
        const auto a = fs::weakly_canonical(install, installError);
        const auto b = fs::weakly_canonical(executableDirectory, directoryError);
        check.installMatches = !installError && !directoryError && a == b;
    }
    for (std::size_t i = 0; i < kRequiredExecutables.size(); ++i) {
        auto& entry = check.executables[i];
        entry.name = kRequiredExecutables[i];
        entry.path = executableDirectory / entry.name;
        std::error_code ec;
        const auto status = fs::status(entry.path, ec);
        // status sets ec for a missing file too, so that case is let through and reported as not
        // existing; other errors, such as a refused search permission, throw.
        if (ec && status.type() != fs::file_type::not_found)
            throw inspectFailure(ec, entry.path);
        // A folder with the program's name does not count.
        entry.exists = fs::is_regular_file(status);
    }
    return check;
}

// An account that cannot be probed is left out of the list and noted only in the debug log.
void addWritableAccountIfInspectable(AgentStatus& status, const fs::path& install, std::string_view name,
                                     std::wstring_view sidText)
{
    try {
        if (util::sidAccess(install, sidText).write)
            status.writableAccounts.emplace_back(name);
    } catch (const std::exception& error) {
        cliSpdLogger()->debug("Skipping '{}' write probe on {}: {}", name, install.string(), error.what());
    }
}

AgentStatus collectAgentStatus(const config::G_Config& config,
                               const std::function<fs::path()>& executableDirectory)
{
    AgentStatus status;
    status.install = util::toNormalForm(config.settings.install);
    const fs::path& install = status.install;

    status.networkServiceAccess = runInspector([&] { return util::networkServiceAccess(install); });
    // Uses the result just obtained instead of probing again; a failed inspection adds no account.
    if (status.networkServiceAccess && status.networkServiceAccess->write)
        status.writableAccounts.emplace_back("NETWORK SERVICE");
    addWritableAccountIfInspectable(status, install, "Users", L"S-1-5-32-545");
    addWritableAccountIfInspectable(status, install, "Authenticated Users", L"S-1-5-11");
    status.operatorAccess = runInspector([&] { return util::currentOperatorAccess(install); });

    const fs::path userdata = util::toNormalForm(config.settings.userdata);
    const fs::path appData = util::toNormalForm(util::getSystemAppDataDir());
    status.customUserdata = runInspector([&] { return inspectCustomUserdata(userdata, appData); });
    status.rfcLibrary = runInspector([&] { return inspectRfcLibrary(install); });
    // executableDirectory is called inside the lambda, so a failure to find the running program is
    // handled like one of the inspection itself.
    status.executables = runInspector([&] { return inspectExecutables(install, executableDirectory()); });

    status.accessRows.push_back(inspectAccessRow("ProgramData config access", util::getConfigDir(appData)));
    status.accessRows.push_back(inspectAccessRow("Public userdata access", util::getPublicDir(userdata)));
    status.accessRows.push_back(inspectAccessRow("Private userdata access", util::getPrivateDir(userdata)));
    status.accessRows.push_back(inspectAccessRow("Watcher logs access", util::getLogsDir(userdata) / "watcher"));
    return status;
}

AgentStatus collectAgentStatus()
{
    return collectAgentStatus(config::getG_Config(), runningExecutableDirectory);
}

} // namespace zl::abap::cli::status_internal
