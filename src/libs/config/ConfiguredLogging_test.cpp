/*
 * Checks how level names, sinks and flushing follow the [logging] section, using real log files in
 * temporary folders. The tests work out the dated name that the daily sink gives its file and look
 * for that file on disk.
 */
#include "ConfiguredLogging.h"
#include "util/testing/TempDir.h"

#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

using namespace zl::abap::config;
namespace fs = std::filesystem;

namespace {

// The logger level is fixed at debug, so the tests vary just the two optional levels.
LoggingSection loggingWith(std::optional<std::string> consolelevel, std::optional<std::string> flushlevel = {})
{
    LoggingSection logging;
    logging.level = "debug";
    logging.consolelevel = std::move(consolelevel);
    logging.flushlevel = std::move(flushlevel);
    return logging;
}

// The daily file's name for today: the logging library dates it in local time.
fs::path datedFile(const fs::path& folder, const std::string& stem)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for 2024-01.
    return folder / fmt::format("{}_{:04}-{:02}-{:02}.log", stem, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ConfiguredLogging, LevelNamesOfTheLoggingLibrary)
{
    using spdlog::level::level_enum;
    // The last two names are unknown to the library and fall back to off, the same result as an
    // explicit "off".
    const std::pair<const char*, level_enum> cases[] = {
        {"trace", level_enum::trace}, {"debug", level_enum::debug},     {"info", level_enum::info},
        {"warning", level_enum::warn}, {"error", level_enum::err},      {"critical", level_enum::critical},
        {"off", level_enum::off},      {"verbose", level_enum::off},    {"", level_enum::off},
    };
    for (const auto& [name, level] : cases)
        EXPECT_EQ(levelFromName(name), level) << name;
}

TEST(ConfiguredLogging, ConsoleSinkFollowsTheConsoleLevel)
{
    zl::abap::testing::TempDir dir;
    const fs::path file = dir.path() / "Logs" / "x.log";

    // The file sink comes first and the console sink second, hence index 1 in the checks below.
    const auto defaults = makeConfiguredSinks(file, loggingWith(std::nullopt));
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[1]->level(), spdlog::level::info);

    const auto errorsOnly = makeConfiguredSinks(file, loggingWith("error"));
    ASSERT_EQ(errorsOnly.size(), 2u);
    EXPECT_EQ(errorsOnly[1]->level(), spdlog::level::err);

    EXPECT_EQ(makeConfiguredSinks(file, loggingWith("off")).size(), 1u);
}

TEST(ConfiguredLogging, DailyFileIsCreatedDatedAndAppendedTo)
{
    zl::abap::testing::TempDir dir;
    const fs::path folder = dir.path() / "public" / "Logs";
    const fs::path today = datedFile(folder, "purger");
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // sink opens the file.
    std::ofstream(today) << "earlier run\n";

    const LoggingSection logging = loggingWith("off", "warning");
    const auto sinks = makeConfiguredSinks(folder / "purger.log", logging);
    spdlog::logger logger("dailyfile", sinks.begin(), sinks.end());
    applyConfiguredLevels(logger, logging);
    EXPECT_EQ(logger.level(), spdlog::level::debug);
    EXPECT_EQ(logger.flush_level(), spdlog::level::warn);

    // A warning reaches the configured flush level, so the line is in the file when it is read
    // back; an info message might still sit in a buffer.
    logger.warn("first message");
    const std::string text = readAll(today);
    EXPECT_TRUE(text.starts_with("earlier run\n")) << text;
    // The leading \n shows that the message follows the earlier text on a new line. The source
    // location may be empty, as this call passes none.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\] \[warning\] \[thread \d+\] \[\S*\] first message\n$)")))
        << text;
}

TEST(ConfiguredLogging, MissingFoldersAreCreated)
{
    zl::abap::testing::TempDir dir;
    const fs::path folder = dir.path() / "a" / "b";
    // No message is logged: constructing the sink is enough to create both folders and the file.
    makeConfiguredSinks(folder / "x.log", loggingWith("off"));
    EXPECT_TRUE(fs::exists(datedFile(folder, "x")));
}
