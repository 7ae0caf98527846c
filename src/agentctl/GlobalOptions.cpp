#include "GlobalOptions.h"

#include <string>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

ParsedOptions parseTokens(const std::vector<std::string>& tokens, const po::options_description& options,
                          const po::positional_options_description& positional)
{
    return po::command_line_parser(tokens).options(options).positional(positional).allow_unregistered().run();
}

// The global options after the resource word: long names only.
const po::options_description& longGlobalOptions()
{
    static const po::options_description options = [] {
        po::options_description described;
        described.add_options()("help", po::bool_switch())("config", po::value<std::string>())(
            "log_level", po::value<std::string>())("command", po::value<std::string>())(
            "args", po::value<std::vector<std::string>>());
        return described;
    }();
    return options;
}

// The number of tokens up to and including the resource word; 0 without one.
std::size_t tokensThroughResource(const ParsedOptions& parsed, const std::vector<std::string>& tokens)
{
    std::size_t count = 0;
    for (const auto& option : parsed.options) {
        count += option.original_tokens.size();
        if (option.string_key != "resource")
            continue;
        // Tokens the option library does not hand back ("--" for one) leave the
        // count unsure: then the whole line is read by the global options.
        if (count > tokens.size() || option.value.empty() || tokens[count - 1] != option.value.front())
            return 0;
        return count;
    }
    return 0;
}

} // namespace

const po::options_description& globalOptions()
{
    static const po::options_description options = [] {
        po::options_description described("Global options", 80, 40);
        described.add_options()("help,h", po::bool_switch(), "program help")("config,c", po::value<std::string>(),
                                                                             "config pathname")(
            "log_level,l", po::value<std::string>()->default_value("info"),
            "")("resource", po::value<std::string>(), "resource")("command", po::value<std::string>(), "command")(
            "args", po::value<std::vector<std::string>>(), "command arguments");
        return described;
    }();
    return options;
}

ParsedOptions parseGlobalCommandLine(int argc, char** argv)
{
    const std::vector<std::string> tokens = argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                                                     : std::vector<std::string>();
    po::positional_options_description positional;
    positional.add("resource", 1).add("command", 1).add("args", -1);
    ParsedOptions whole = parseTokens(tokens, globalOptions(), positional);

    const std::size_t head = tokensThroughResource(whole, tokens);
    if (head == 0)
        return whole;
    ParsedOptions parsed = parseTokens({tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head)},
                                       globalOptions(), positional);
    po::positional_options_description afterResource;
    afterResource.add("command", 1).add("args", -1);
    const ParsedOptions tail = parseTokens({tokens.begin() + static_cast<std::ptrdiff_t>(head), tokens.end()},
                                           longGlobalOptions(), afterResource);
    parsed.options.insert(parsed.options.end(), tail.options.begin(), tail.options.end());
    return parsed;
}

} // namespace zl::abap::cli
