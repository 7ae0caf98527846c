#pragma once
// The watcher's command line: "watcher [-h] [-c|--config <config pathname>]
// [-l|--log_level <log_level>] <action> <pipeline>", plus the transport options
// of "BUILD_MODS".
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

namespace boost::program_options {
class options_description;
class variables_map;
} // namespace boost::program_options

namespace zl::abap {

inline constexpr std::string_view kInitBuildMap = "INIT_BUILD_MAP";
inline constexpr std::string_view kBuildMods = "BUILD_MODS";
inline constexpr std::string_view kFootprints = "FOOTPRINTS";
inline constexpr std::array<std::string_view, 3> kActionWords{kInitBuildMap, kBuildMods, kFootprints};

inline constexpr std::string_view kWatcherUsage =
    "usage: watcher [-h] [-c|--config <config pathname>] [-l|--log_level <log_level>] <action> <pipeline>\n"
    "action:\n"
    "  INIT_BUILD_MAP - create initial build map\n"
    "  BUILD_MODS     - create build mods\n"
    "  FOOTPRINTS     - collect footprints\n"
    "log_level (optional, overrides logging.level in the config):\n"
    "  trace | debug | info | warning | error | critical | off\n";

// "Allowed options": help, version, config, log_level, action, pipeline,
// transport_datetime, transport_num.
std::unique_ptr<boost::program_options::options_description> makeWatcherOptions();

// Parses the arguments after the program name into `values` with "action" and then
// "pipeline" as the positional arguments. Neither notifies nor checks the required
// options, so "help" and "version" work alone. Throws boost::program_options::error
// for an unrecognised option, a missing value or a third positional argument.
void storeWatcherCommandLine(int argc, const char* const argv[],
                             const boost::program_options::options_description& options,
                             boost::program_options::variables_map& values);

// The "config" value when given, else the default configuration file.
std::filesystem::path getConfigPath(const boost::program_options::variables_map& values);

// Only for a "log_level" given on the command line (its default does not count):
// stores the level as the process-wide override and as the logging library's
// global level. A name the logging library does not know, other than "off" itself,
// throws AgentException "Invalid --log_level value '...'. Choose one of: ...".
void installCliLogLevelOverride(const boost::program_options::variables_map& values);

} // namespace zl::abap
