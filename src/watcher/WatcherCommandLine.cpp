/*
 * Turns the raw arguments into values in separate steps: one function builds the option table, one
 * stores the arguments against it, and two read single results out of the stored map. Storing
 * leaves required options unchecked, so the caller decides when to call notify. The config path
 * and the log level can be read only after storing, because both depend on whether the user really
 * gave the option.
 */
#include "WatcherCommandLine.h"

#include "config/ConfiguredLogging.h"
#include "util/AgentDirectories.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"

#include <boost/program_options.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap {

namespace po = boost::program_options;

std::unique_ptr<po::options_description> makeWatcherOptions()
{
    // Help lines wrap at 80 columns, with at least 40 of them kept for descriptions.
    auto options = std::make_unique<po::options_description>("Allowed options", 80, 40);
    // Paths are taken as plain text: the path type's stream input would stop at a
    // blank and read quotes.
    options->add_options()("help,h", "help message")("version,v", "Version of the watcher")(
        "config,c", po::value<std::string>(), "Path to the config file")(
        "log_level,l", po::value<std::string>()->default_value("info"),
        "Log level (trace|debug|info|warning|error|critical|off). Takes precedence over logging.level in the "
        "config when explicitly passed.")(
        "action", po::value<std::string>()->required(),
        fmt::format("Action to perform. Choose between: {}", kActionWords).c_str())(
        "pipeline", po::value<std::string>()->required(), "Defines qa and prod rfc destinations")(
        "transport_datetime", po::value<std::string>(),
        fmt::format("If {} action is chosen, you can specify the date and time using the ISO 8601 format",
                    kBuildMods)
            .c_str())("transport_num", po::value<std::string>(),
                      fmt::format("If {} action is chosen, you can specify the transport number", kBuildMods)
                          .c_str());
    return options;
}

void storeWatcherCommandLine(int argc, const char* const argv[], const po::options_description& options,
                             po::variables_map& values)
{
    po::positional_options_description positionals;
    // The positions map onto ordinary option names, so `--pipeline P1 FOOTPRINTS` gives the same
    // values as `FOOTPRINTS P1`.
    positionals.add("action", 1).add("pipeline", 1);
    po::store(po::command_line_parser(argc, argv).options(options).positional(positionals).run(), values);
}

std::filesystem::path getConfigPath(const po::variables_map& values)
{
    // The option has no default value, so an entry exists only when the user gave one.
    if (values.contains("config"))
        return values["config"].as<std::string>();
    return util::getDefaultConfigFilePath();
}

void installCliLogLevelOverride(const po::variables_map& values)
{
    // The table supplies "info" itself, so presence alone proves nothing; returning here leaves
    // the configured level in force.
    if (!values.contains("log_level") || values["log_level"].defaulted())
        return;
    const auto& name = values["log_level"].as<std::string>();
    const auto level = config::levelFromName(name);
    // An unknown name also comes back as off, so the text decides: "verbose" throws, while a
    // literal "off" passes.
    if (level == spdlog::level::off && name != "off")
        throw util::AgentException(fmt::format(
            "Invalid --log_level value '{}'. Choose one of: trace, debug, info, warning, error, critical, off.", name));
    util::setCliLogLevelOverride(level);
    spdlog::set_level(level);
}

} // namespace zl::abap
