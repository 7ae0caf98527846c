/*
 * Runs argument lists through the program's own option definitions and parser, so the tests cover
 * the option names as well as the choice made from them. selectionOf does this for a list of extra
 * arguments; the last test calls parseTimeWithFormat directly. Expected times are built with at,
 * in UTC.
 */
#include "TransportSelection.h"

#include "WatcherCommandLine.h"
#include "util/AgentExceptions.h"

#include <boost/program_options.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono;
using namespace zl::abap;
using namespace zl::abap::mods::detail;

namespace {

TransportSelection selectionOf(std::vector<std::string> args)
{
    // The program name, command and pipeline come first, so that a case lists only the options it
    // is about.
    args.insert(args.begin(), {"watcher", "BUILD_MODS", "P1"});
    // Holds pointers into the strings of args, which must not change from here until the command
    // line is stored.
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    const auto options = makeWatcherOptions();
    boost::program_options::variables_map values;
    storeWatcherCommandLine(static_cast<int>(argv.size()), argv.data(), *options, values);
    return parseTransportSelection(values);
}

constexpr sys_seconds at(year_month_day day, hours h, minutes m = {}, seconds s = {})
{
    return sys_days(day) + h + m + s;
}

TEST(TransportSelection, OptionsChooseTheSelection)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        TransportSelection expected;
    };
    // The same instant for several spellings: 12:00 at +02:00 and 04:30 at -05:30 are both 10:00
    // UTC.
    const auto tenUtc = at(2024y / May / 1d, 10h);
    // 01:00 on 1 March at +02:00 is 23:00 on 29 February, as 2024 is a leap year. The blanks
    // around a transport number are kept, and the date and time wins even when it is given second.
    const std::vector<Case> cases{
        {"no option", {}, UseLatestCompletedBuild{}},
        {"Z suffix", {"--transport_datetime", "2024-05-01T10:00:00Z"}, ImportStartTime{tenUtc}},
        {"offset +02:00", {"--transport_datetime", "2024-05-01T12:00:00+02:00"}, ImportStartTime{tenUtc}},
        {"offset -05:30", {"--transport_datetime", "2024-05-01T04:30:00-05:30"}, ImportStartTime{tenUtc}},
        {"offset across the day", {"--transport_datetime", "2024-03-01T01:00:00+02:00"},
         ImportStartTime{at(2024y / February / 29d, 23h)}},
        {"text after the format", {"--transport_datetime", "2024-05-01T10:00:00Zjunk"}, ImportStartTime{tenUtc}},
        {"transport number unchanged", {"--transport_num", " QASK900123 "}, TransportNumber{" QASK900123 "}},
        {"date and time win over the number",
         {"--transport_num", "QASK900123", "--transport_datetime", "2024-05-01T10:00:00Z"},
         ImportStartTime{tenUtc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectionOf(c.args), c.expected);
    }
}

TEST(TransportSelection, UnreadableDateAndTimeThrows)
{
    // Each text must fail both formats: no time, no zone, a fraction where whole seconds are read,
    // a month 13, and no date at all.
    for (const std::string text :
         {"2024-05-01", "2024-05-01T10:00:00", "2024-05-01T10:00:00.5Z", "2024-13-01T10:00:00Z", "yesterday"}) {
        SCOPED_TRACE(text);
        try {
            selectionOf({"--transport_datetime", text});
            // Reached only when nothing was thrown; without it an accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const util::AgentException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Failed to parse the transport date and time. Input was: '" + text + "'");
        }
    }
}

TEST(TransportSelection, EmptyValuesAreCommandLineErrors)
{
    for (const std::string option : {"transport_num", "transport_datetime"}) {
        SCOPED_TRACE(option);
        try {
            // An empty value must not count as an absent option, which would silently select the
            // latest completed build.
            selectionOf({"--" + option, ""});
            ADD_FAILURE() << "accepted";
        } catch (const boost::program_options::error& e) {
            EXPECT_EQ(std::string(e.what()), "the argument for option '" + option + "' is invalid");
        }
    }
}

TEST(TransportSelection, ParseTimeWithFormatReadsUtcSeconds)
{
    EXPECT_EQ(parseTimeWithFormat("2024-02-29T23:59:59Z", "%FT%TZ"), at(2024y / February / 29d, 23h, 59min, 59s));
    // The offset is subtracted: 23:59:59 at +01:00 is 22:59:59 UTC.
    EXPECT_EQ(parseTimeWithFormat("2024-02-29T23:59:59+01:00", "%FT%T%Ez"), at(2024y / February / 29d, 22h, 59min, 59s));
    // 2023 has no 29 February, so a well-formed text with an impossible date is refused too.
    EXPECT_EQ(parseTimeWithFormat("2023-02-29T10:00:00Z", "%FT%TZ"), std::nullopt);
    // %Ez wants a numeric offset and does not take the letter Z, which is why the parser tries two
    // formats.
    EXPECT_EQ(parseTimeWithFormat("2024-05-01T10:00:00Z", "%FT%T%Ez"), std::nullopt);
}

} // namespace
