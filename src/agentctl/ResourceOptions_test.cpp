/*
 * Checks which required names are reported as absent and how that list is worded. Real token lists
 * go through the option library, the resulting map goes to missingArguments, and its answer goes
 * on to quotedNameList, so both are checked on the same data.
 */
#include "ResourceOptions.h"

#include <gtest/gtest.h>

#include <array>

namespace zl::abap::cli {
namespace {

namespace po = boost::program_options;

CommandOptions parse(std::vector<std::string> tokens)
{
    po::options_description description;
    // `-n` is stored under the long name "name", which is the key missingArguments looks up.
    description.add_options()("name,n", po::value<std::string>())("sysnr", po::value<std::string>())(
        "lang", po::value<std::string>());
    CommandOptions options;
    po::store(po::command_line_parser(tokens).options(description).run(), options);
    return options;
}

TEST(MissingArguments, ReportsAbsentNamesInTheOrderAsked)
{
    // Deliberately not alphabetical: the map would sort "lang" first, so the row without tokens
    // shows that the order comes from this list.
    constexpr std::array<std::string_view, 3> required{"name", "sysnr", "lang"};
    struct Case {
        std::vector<std::string> tokens;
        std::vector<std::string> missing;
        std::string shown;
    };
    const Case cases[] = {
        {{"--name", "Q1", "--sysnr", "00", "--lang", "EN"}, {}, "[]"},
        {{"-n", "Q1"}, {"sysnr", "lang"}, R"(["sysnr", "lang"])"},
        {{"--lang", "EN"}, {"name", "sysnr"}, R"(["name", "sysnr"])"},
        {{"--name", "", "--sysnr", "", "--lang", ""}, {}, "[]"}, // presence, not value
        {{}, {"name", "sysnr", "lang"}, R"(["name", "sysnr", "lang"])"},
    };
    for (const auto& c : cases) {
        const auto missing = missingArguments(parse(c.tokens), required);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(quotedNameList(missing), c.shown);
    }
}

} // namespace
} // namespace zl::abap::cli
