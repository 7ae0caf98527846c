/*
 * Splits the command line at the resource word, because a short option such as -c may mean one
 * thing to the program and another to a resource. A first parse of the whole line finds where the
 * resource word stands; the tokens up to it are then parsed with the global options, and the rest
 * with a set in which the resource's own short letters win. Options unknown to a parse are kept as
 * unregistered for the resource to read. A separate check, which needs the merged result, refuses
 * a shared letter that the chosen command would ignore.
 */
#include "GlobalOptions.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

struct ProgramShortOption {
    char letter;
    std::string_view option;
    std::string_view meaning;
};

// The letters that the program and a resource may both claim. Each global option named in
// globalOptionsAfter through `names` must have an entry here, as the lookup there is not checked.
constexpr std::array<ProgramShortOption, 3> kProgramShortOptions{{
    {'h', "help", "the program help"},
    {'c', "config", "the configuration file"},
    {'l', "log_level", "the log level"},
}};

ParsedOptions parseTokens(const std::vector<std::string>& tokens, const po::options_description& options,
                          const po::positional_options_description& positional)
{
    // Unregistered options are kept rather than refused, since at this point they may belong to
    // the resource.
    return po::command_line_parser(tokens).options(options).positional(positional).allow_unregistered().run();
}

bool declaresShort(const po::options_description& own, char letter)
{
    // Asks for an exact match, so a longer name that merely begins alike does not count.
    return own.find_nothrow(std::string{'-', letter}, false) != nullptr;
}

// The global options after the resource word: by their long names, and by
// their short names where the resource has none of its own.
po::options_description globalOptionsAfter(const po::options_description& own)
{
    const auto names = [&own](std::string_view option) {
        const auto& known = *std::ranges::find(kProgramShortOptions, option, &ProgramShortOption::option);
        // If the resource declares -c, this gives "config" and -c is left to the resource;
        // otherwise it gives "config,c" and both forms work.
        return declaresShort(own, known.letter) ? std::string(option) : fmt::format("{},{}", option, known.letter);
    };
    po::options_description described;
    described.add_options()(names("help").c_str(), po::bool_switch())(names("config").c_str(),
                                                                      po::value<std::string>())(
        names("log_level").c_str(), po::value<std::string>())("command", po::value<std::string>())(
        "args", po::value<std::vector<std::string>>());
    return described;
}

// The number of tokens up to and including the resource word; 0 without one.
std::size_t tokensThroughResource(const ParsedOptions& parsed, const std::vector<std::string>& tokens)
{
    std::size_t count = 0;
    for (const auto& option : parsed.options) {
        // For `-c a.toml rfc test` the config option accounts for two tokens and the resource for
        // one, so the count is 3 and tokens[2] is checked to be "rfc".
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

// The short option letter of a token such as "-c" or "-c100"; 0 for anything else.
char shortLetterOf(const std::vector<std::string>& originalTokens)
{
    if (originalTokens.empty())
        return 0;
    const std::string& token = originalTokens.front();
    // "-c" and "-c100" both give 'c'; "--config" and a lone "-" give 0, which matches no program
    // letter.
    return token.size() >= 2 && token[0] == '-' && token[1] != '-' ? token[1] : 0;
}

bool readBy(std::span<const OptionReaders> readers, std::string_view option, std::string_view command)
{
    const auto found = std::ranges::find(readers, option, &OptionReaders::option);
    // An option without an entry in `readers` counts as unread by every command.
    return found != readers.end() &&
           std::ranges::any_of(found->commands, [&](std::string_view reader) { return wordEquals(reader, command); });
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

ParsedOptions parseGlobalCommandLine(int argc, char** argv, const OwnOptionsLookup& ownOptions)
{
    // The guard keeps argv + 1 from being formed as a range start when there are no arguments.
    const std::vector<std::string> tokens = argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                                                     : std::vector<std::string>();
    po::positional_options_description positional;
    // The first two free words become resource and command; -1 lets "args" take all the rest.
    positional.add("resource", 1).add("command", 1).add("args", -1);
    ParsedOptions whole = parseTokens(tokens, globalOptions(), positional);

    const std::size_t head = tokensThroughResource(whole, tokens);
    // Without a sure boundary there is nothing to split, so the first parse stands.
    if (head == 0)
        return whole;
    ParsedOptions parsed = parseTokens({tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head)},
                                       globalOptions(), positional);
    po::positional_options_description afterResource;
    afterResource.add("command", 1).add("args", -1);
    // In `-c a.toml rfc test -c 100` the head is 3, so the tail is `test -c 100`. Its -c is the
    // configuration file only if rfc declares no -c of its own. The lookup receives the resource
    // word as typed.
    const ParsedOptions tail = parseTokens({tokens.begin() + static_cast<std::ptrdiff_t>(head), tokens.end()},
                                           globalOptionsAfter(ownOptions(tokens[head - 1])), afterResource);
    // Appending the tail keeps the options in command line order.
    parsed.options.insert(parsed.options.end(), tail.options.begin(), tail.options.end());
    return parsed;
}

// Parses what the global options left over with the resource's own options, and throws po::error
// for a shared short letter whose option this command does not read. Otherwise someone who meant
// the program's option would see it silently ignored.
void refuseUnreadSharedShortOptions(const ParsedOptions& parsed, std::string_view resource,
                                    const po::options_description& own, std::span<const OptionReaders> readers,
                                    std::string_view command)
{
    std::vector<std::string> tokens = po::collect_unrecognized(parsed.options, po::include_positional);
    if (!tokens.empty())
        tokens.erase(tokens.begin());
    // Declared outside the try block so that the result survives it; the null description is
    // replaced by the assignment.
    ParsedOptions given(nullptr);
    try {
        given = po::command_line_parser(tokens).options(own).run();
    } catch (const po::error&) {
        // A line that the resource's options cannot parse is not reported from here; the check
        // just ends.
        return;
    }
    for (const auto& option : given.options) {
        const char letter = shortLetterOf(option.original_tokens);
        const auto program = std::ranges::find(kProgramShortOptions, letter, &ProgramShortOption::letter);
        // Passed over are options not given by a shared letter, the resource's help, and those the
        // command reads.
        if (program == kProgramShortOptions.end() || option.string_key == "help" ||
            readBy(readers, option.string_key, command))
            continue;
        // If rfc had -c for --client and the command did not read it, the text would be "-c is
        // rfc's --client here; write --config for the configuration file".
        throw po::error(fmt::format("-{} is {}'s --{} here; write --{} for {}", letter, resource, option.string_key,
                                    program->option, program->meaning));
    }
}

} // namespace zl::abap::cli
