/*
 * Turns the tokens left over from the main parse into a resource's own options and gives the
 * handlers the helpers they share. A handler parses first, looks up the row of its command word,
 * and the function in that row checks its arguments against the same parsed map. No state is kept
 * between calls.
 */
#include "ResourceOptions.h"

#include <iostream>
#include <locale>
#include <string>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

CommandOptions parseResourceOptions(const ParsedOptions& parsed, const po::options_description& description)
{
    std::vector<std::string> tokens = po::collect_unrecognized(parsed.options, po::include_positional);
    // The first token is the resource word. The guard matters because erasing from an empty vector
    // is undefined.
    if (!tokens.empty())
        tokens.erase(tokens.begin());
    CommandOptions options;
    // The command word is still among the tokens as a positional without a name, which store
    // skips, so it neither fails nor enters the map. Running notify is left to the caller.
    po::store(po::command_line_parser(tokens).options(description).run(), options);
    return options;
}

void printLines(std::span<const std::string_view> lines)
{
    for (const auto line : lines)
        std::cout << line << '\n';
    std::cout.flush();
}

bool wordEquals(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    // A default-constructed locale is a copy of the global one. Characters are folded one char at
    // a time, so multi-byte letters are not matched across case.
    const std::locale locale;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::toupper(left[i], locale) != std::toupper(right[i], locale))
            return false;
    return true;
}

std::vector<std::string> missingArguments(const CommandOptions& options,
                                          std::span<const std::string_view> required)
{
    std::vector<std::string> missing;
    for (const auto name : required)
        if (options.count(std::string(name)) == 0)
            missing.emplace_back(name);
    return missing;
}

std::string quotedNameList(std::span<const std::string> names)
{
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"';
        text += names[i];
        text += '"';
    }
    text += ']';
    return text;
}

const CommandRow* findCommand(std::span<const CommandRow> table, std::string_view commandName)
{
    // Iterates by reference because the address of the row is returned: it points into the
    // caller's table and is valid as long as that table is.
    for (const auto& row : table)
        if (wordEquals(row.command, commandName))
            return &row;
    return nullptr;
}

} // namespace zl::abap::cli
