#pragma once
// What every resource handler does with the command line main parsed.
#include <boost/program_options.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::cli {

using ParsedOptions = boost::program_options::basic_parsed_options<char>;
using CommandOptions = boost::program_options::variables_map;
using ResourceHandler = int (*)(ParsedOptions& parsed);
using OptionsMaker = boost::program_options::options_description (*)();

// The commands that read one of a resource's options.
struct OptionReaders {
    std::string_view option;
    std::span<const std::string_view> commands;
};

// The tokens main did not recognise and the positional ones, in command-line
// order, less the resource word, parsed with `description`. The option
// library's errors propagate.
CommandOptions parseResourceOptions(const ParsedOptions& parsed,
                                    const boost::program_options::options_description& description);

// Each line and a line feed on standard output (help and usage texts).
void printLines(std::span<const std::string_view> lines);

// Equal length and equal characters once upper-cased with the global locale.
bool wordEquals(std::string_view left, std::string_view right);

// The names in `required` that do not occur in `options`, in the order of
// `required`. Only presence counts, not the value.
std::vector<std::string> missingArguments(const CommandOptions& options,
                                          std::span<const std::string_view> required);

// ["a", "b"]: the form the "Missing required argument(s): {}" message shows.
std::string quotedNameList(std::span<const std::string> names);

struct CommandRow {
    std::string_view command;
    std::function<int(const CommandOptions&)> run;
};

// The first row whose command equals `commandName` (wordEquals), or null.
const CommandRow* findCommand(std::span<const CommandRow> table, std::string_view commandName);

} // namespace zl::abap::cli
