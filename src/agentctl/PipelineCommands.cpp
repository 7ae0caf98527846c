/*
 * Handles the pipeline commands: cmd_pipeline parses the options, answers help itself, picks a
 * handler from a table by command name and turns exceptions from it into a message and exit code
 * 1. Listing prints the configured pipelines. Setting checks the arguments and both destinations,
 * then adds or replaces a record in a copy of the configuration and writes that copy to the file.
 * cmd_pipeline_set returns 1 for wrong arguments but throws for unknown destinations, so it relies
 * on a caller that catches.
 */
#include "PipelineCommands.h"

#include "CliState.h"
#include "DestinationLookup.h"
#include "LabId.h"
#include "config/ConfigWriter.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

// The size is part of the type: a further line does not compile until it is raised, and a removed
// line leaves an empty entry at the end.
constexpr std::array<std::string_view, 12> kPipelineHelp{
    "pipeline <command> [args]:",
    "commands:",
    "  help : pipeline command help",
    "  list : list pipelines",
    "  set  : set pipeline",
    "    --appname <zephlane application name>",
    "    --qas <qas rfc destination name> | --dev <dev rfc destination name>",
    "                                       (exactly one of --qas or --dev)",
    "    --prd <prd rfc destination name>",
    "    [--name <pipeline name override>]  (default: appname-qas)",
    "                                       (allowed chars: A-Za-z0-9._-)",
    "    [--labid <lab ID>]                 (default: \"<qas SID> <qas rfc hostname>\")",
};

// One more than the longest label, disablesetref with 13 characters, so the colons line up.
constexpr int kLabelWidth = 14;

const std::vector<CommandRow>& pipelineCommands()
{
    // "help" has no row, because cmd_pipeline answers it before the lookup.
    static const std::vector<CommandRow> rows{
        {"set", cmd_pipeline_set},
        {"list", cmd_pipeline_list},
    };
    return rows;
}

void printField(std::string_view label, std::string_view value)
{
    std::cout << fmt::format("{:<{}}: {}", label, kLabelWidth, value) << '\n';
}

// The option must have been given: as<std::string>() throws on an empty value. Callers test for it
// first.
std::string text(const CommandOptions& options, const char* name)
{
    return options[name].as<std::string>();
}

// The one of --qas and --dev that was given, or the message for the operator.
struct TestedDestination {
    std::string name;
    // Records which option supplied the name, so the listing can show it under the right label.
    bool isDev = false;
};
// An empty result means the message is already printed, so the caller only has to return 1.
std::optional<TestedDestination> testedDestination(const CommandOptions& options)
{
    const bool qas = options.count("qas") > 0;
    const bool dev = options.count("dev") > 0;
    if (qas && dev) {
        std::cerr << "Arguments --qas and --dev are mutually exclusive. Provide exactly one." << '\n';
        return std::nullopt;
    }
    if (!qas && !dev) {
        std::cerr << "Missing required argument: --qas or --dev" << '\n';
        return std::nullopt;
    }
    return TestedDestination{text(options, dev ? "dev" : "qas"), dev};
}

} // namespace

po::options_description pipelineOptions()
{
    po::options_description options("pipeline options", 80, 40);
    options.add_options()("appname,a", po::value<std::string>(), "zephlane application name")(
        "name,n", po::value<std::string>(),
        "pipeline name (optional, auto-generated as appname-qas; allowed chars: A-Za-z0-9._-)")(
        "qas,q", po::value<std::string>(), "qas rfc destination name (mutually exclusive with --dev)")(
        "dev,d", po::value<std::string>(), "dev rfc destination name (mutually exclusive with --qas)")(
        "prd,p", po::value<std::string>(), "prd rfc destination name")("labid,l", po::value<std::string>(),
                                                                       "lab ID");
    return options;
}

std::span<const OptionReaders> pipelineSharedShortReaders()
{
    // Both arrays are static because the result is a span that points to `readers`, which in turn
    // points to `set`; plain locals would be gone on return.
    static constexpr std::array<std::string_view, 1> set{"set"};
    static constexpr std::array<OptionReaders, 1> readers{{{"labid", set}}};
    return readers;
}

int cmd_pipeline(ParsedOptions& parsed)
{
    // Stands outside the try block, so an exception from the parsing goes to the caller and not to
    // the handler below.
    auto options = parseResourceOptions(parsed, pipelineOptions());
    try {
        po::notify(options);
        if (commandName == "help") {
            printLines(kPipelineHelp);
            return 0;
        }
        if (const auto* row = findCommand(pipelineCommands(), commandName))
            return row->run(options);
        // Caught just below, so an unknown command ends like other errors, with a message and 1.
        throw std::runtime_error(fmt::format("Unknown pipeline command: {}", commandName));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

int cmd_pipeline_list(const CommandOptions&)
{
    bool first = true;
    for (const auto& p : config::getG_Config().pipeline) {
        if (!first)
            std::cout << '\n';
        first = false;
        printField("appname", p.appname);
        printField("name", p.name);
        // p.qas holds the tested destination in both cases; isDev changes only the label.
        printField(p.isDev ? "dev" : "qas", p.qas);
        printField("prd", p.prd);
        printField("labid", p.labid);
        // A flag that was never set is shown as false.
        printField("disablesetref", p.disablesetref.value_or(false) ? "true" : "false");
        std::cout << fmt::format("Use the pipeline name '{}' with the buildmap, footprints, and buildmods commands.",
                                 p.name)
                  << '\n';
    }
    std::cout.flush();
    return 0;
}

int cmd_pipeline_set(const CommandOptions& options)
{
    static constexpr std::array<std::string_view, 2> kRequired{"appname", "prd"};
    // Arguments are checked before the configuration is read, and missing ones are reported
    // together in one message.
    if (const auto missing = missingArguments(options, kRequired); !missing.empty()) {
        std::cerr << fmt::format("Missing required argument(s): {}", quotedNameList(missing)) << '\n';
        return 1;
    }
    const auto destination = testedDestination(options);
    if (!destination)
        return 1;
    const std::string appname = text(options, "appname");
    const std::string prd = text(options, "prd");
    // Without --name, appname "shop" and a tested destination "D01" give "shop-D01", also when the
    // destination came from --dev.
    const std::string name =
        options.count("name") ? text(options, "name") : fmt::format("{}-{}", appname, destination->name);

    config::G_Config copy = config::getG_Config();
    // Both lookups come before the write, so a pipeline with an unknown destination is not stored.
    if (findDestination(destination->name, copy.rfc) == nullptr)
        throw std::runtime_error(fmt::format("Could not find pipeline RFC destination: {}", destination->name));
    if (findDestination(prd, copy.rfc) == nullptr)
        throw std::runtime_error(fmt::format("Could not find prd rfc: {}", prd));

    // The destination is decrypted only when the lab ID has to be derived from it; a given --labid
    // avoids that.
    const std::string labid = options.count("labid")
                                  ? text(options, "labid")
                                  : labIdFromSystem(config::getDecryptedRfc(destination->name, copy.rfc, copy.settings));

    config::pipeline record(appname, destination->name, prd, labid, false, name, destination->isDev);
    std::string_view action = "created";
    // The name alone decides between create and update. The same name replaces a record even if
    // its appname or destinations differ, while a new name adds a second pipeline and leaves the
    // former one in place.
    const auto existing =
        std::ranges::find_if(copy.pipeline, [&name](const config::pipeline& p) { return p.name == name; });
    if (existing == copy.pipeline.end()) {
        copy.pipeline.push_back(std::move(record));
    } else {
        // The flag is the operator's to change in the file; set keeps it.
        record.disablesetref = existing->disablesetref.value_or(false);
        *existing = std::move(record);
        action = "updated";
    }

    // Writes the whole configuration and comes last, so an exception in the steps above leaves the
    // file as it was.
    config::writeConfig(config::toToml(copy), configPath);
    std::cout << fmt::format("Pipeline '{}' has been {} in '{}'. Use this name with the buildmap, footprints, and "
                             "buildmods commands.",
                             name, action, configPath.string())
              << '\n';
    return 0;
}

} // namespace zl::abap::cli
