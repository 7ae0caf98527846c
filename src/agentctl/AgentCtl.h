#pragma once
// The administration program's entry: global options, the gates, the
// configuration, and dispatch to the resource handlers.
#include "ResourceOptions.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap::util {
class WindowsVersionSource;
}

namespace zl::abap::cli {

// The usage text on standard output.
void printUsage();

struct ResourceRow {
    std::string_view resource;
    ResourceHandler handler;
    // The resource's own options; null when it has none.
    OptionsMaker options = nullptr;
    // The commands that read each of its options whose short name the program
    // has too (-h, -c, -l); an option not listed is read by no command.
    std::span<const OptionReaders> (*sharedShortReaders)() = nullptr;
};
// The resources, searched in order.
std::span<const ResourceRow> resourceTable();
// The row's word equals resourceName (wordEquals).
bool resourceNameEquals(const ResourceRow& row);

// resourceName and commandName name a command that runs without a loaded
// configuration.
bool commandNeedsNoConfig();

// The configuration file for a --config value (or none): an existing regular
// file as given or resolved canonically against the current directory, else the
// default path. A missing file fails in the canonical step.
std::filesystem::path resolveConfigPath(const std::optional<std::string>& configOption);

// Parses configPath, refuses a version below the current one and publishes it.
void init_config();

// Logs "Detected Windows version: {}" or throws AgentException for an
// unsupported one.
void check_windows_version(const util::WindowsVersionSource* source);

// Everything main does between start-up and shutting logging down; the exit
// code. `versionSource` replaces the running system's version answers (null:
// the system's).
int runAgentCtl(int argc, char** argv, const util::WindowsVersionSource* versionSource = nullptr);

// The terminate handler: a line on standard error, then exit code 1 at once.
[[noreturn]] void onTerminate() noexcept;

} // namespace zl::abap::cli
