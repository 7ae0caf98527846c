#pragma once
// What setup status inspects of the agent's own installation: the install
// directory's rights, the shared folders, the RFC SDK library and the programs.
// Each probe gives a value or the text of the exception it raised, so one
// failing probe becomes one failing row of the report.
#include "util/DirectoryAccess.h"
#include "util/PE32Util.h"

#include <array>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::config {
struct G_Config;
}

namespace zl::abap::cli::status_internal {

using util::DirectoryAccess;

// A probe's value, or the text of the standard exception it threw.
template <typename T>
using Probed = std::expected<T, std::string>;

// Logs at debug "Sub-inspector threw, surfacing per-row: {}" and gives the text.
std::string surfaceInspectorFailure(const std::exception& error);

// The probe's value; a standard exception is logged at debug and kept as the text.
template <typename Probe>
auto runInspector(Probe&& probe) -> Probed<decltype(probe())>
{
    try {
        return probe();
    } catch (const std::exception& error) {
        return std::unexpected(surfaceInspectorFailure(error));
    }
}

struct AccessRow {
    std::string name;
    std::filesystem::path path;
    DirectoryAccess currentOperator;
    DirectoryAccess networkService;
    std::optional<std::string> error;
};

struct CustomUserdata {
    std::filesystem::path path;
    bool isDefault = false;
    DirectoryAccess networkService;
};

enum class RfcArchitecture { X86, X64, Arm64, Unknown };

struct RfcLibraryInfo {
    std::filesystem::path path;
    bool found = false;
    RfcArchitecture architecture = RfcArchitecture::Unknown;
    std::optional<util::FileVersion> version;
};

struct ExecutableEntry {
    std::string name;
    std::filesystem::path path;
    bool exists = false;
};

struct ExecutableCheck {
    std::filesystem::path install;
    std::filesystem::path executableDirectory;
    bool installMatches = false;
    std::array<ExecutableEntry, 2> executables;
};

struct AgentStatus {
    std::filesystem::path install;
    Probed<DirectoryAccess> operatorAccess;
    Probed<DirectoryAccess> networkServiceAccess;
    // "NETWORK SERVICE", "Users", "Authenticated Users": those that can write the install directory.
    std::vector<std::string> writableAccounts;
    std::vector<AccessRow> accessRows;
    Probed<CustomUserdata> customUserdata;
    Probed<RfcLibraryInfo> rfcLibrary;
    Probed<ExecutableCheck> executables;
};

inline constexpr std::string_view kRfcLibraryName = "libsapnwrfc.so";
inline constexpr std::array<std::string_view, 2> kRequiredExecutables{"watcher", "sweeper"};

// The directory of the running program (/proc/self/exe); std::system_error
// with errno and "GetModuleFileNameW failed" when it cannot be read.
std::filesystem::path runningExecutableDirectory();

// The status of the installation `config` describes, for a program running from
// the directory `executableDirectory` gives.
AgentStatus collectAgentStatus(const config::G_Config& config,
                               const std::function<std::filesystem::path()>& executableDirectory);
// The same for the published configuration and the running program.
AgentStatus collectAgentStatus();

// Adds `name` when `sidText` can write `install`; an exception skips the account
// with the debug line "Skipping '{}' write probe on {}: {}".
void addWritableAccountIfInspectable(AgentStatus& status, const std::filesystem::path& install, std::string_view name,
                                     std::wstring_view sidText);

// The architecture of an ELF machine field.
RfcArchitecture architectureOfMachine(std::uint16_t machine);

RfcLibraryInfo inspectRfcLibrary(const std::filesystem::path& install);
ExecutableCheck inspectExecutables(const std::filesystem::path& install, const std::filesystem::path& executableDirectory);
// Whether `userdata` lies under the system application-data directory `appData`.
bool isUnderAppData(const std::filesystem::path& userdata, const std::filesystem::path& appData);

} // namespace zl::abap::cli::status_internal
