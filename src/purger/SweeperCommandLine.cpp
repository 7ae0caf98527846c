#include "SweeperCommandLine.h"

#include <boost/program_options.hpp>
#include <string>

namespace zl::abap {

namespace po = boost::program_options;

SweeperOptions parseSweeperCommandLine(int argc, const char* const argv[])
{
    po::options_description description("Allowed options");
    // The path is taken as plain text: the path type's stream input would stop at a
    // blank and read quotes.
    description.add_options()("help,h", "help message")("config,c", po::value<std::string>(),
                                                         "Path to the config file");
    const po::positional_options_description noPositionals;
    po::variables_map values;
    po::store(po::command_line_parser(argc, argv).options(description).positional(noPositionals).run(), values);

    SweeperOptions options;
    options.help = values.contains("help");
    if (options.help)
        return options;
    po::notify(values);
    if (values.contains("config"))
        options.config = values["config"].as<std::string>();
    return options;
}

} // namespace zl::abap
