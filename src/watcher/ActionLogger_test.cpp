// Each case runs in a child process: the logger and the published configuration
// exist once per process.
#include "ActionLogger.h"

#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/testing/ConfigPerTest.h"
#include "testing/InChild.h"
#include "testing/WatcherSetup.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"

#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/async.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <thread>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zl::abap::testing::check;
using zl::abap::testing::runInChild;

namespace {

// tm_year counts from 1900 and tm_mon from 0, so both are shifted before printing; a tm_mon of 0
// becomes "01". The zero padding has to match the date in the daily file's name, which is in local
// time.
std::string localDate()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The cases publish a configuration and log inside a child process, while the parent keeps this
// fixture. What the child writes under the setup's folders outlasts it, so the parent can read the
// log once runInChild has returned.
class ActionLogger : public ::testing::Test {
protected:
    zl::abap::testing::WatcherSetup setup;

    // Writes the given [logging] text into the configuration file, parses that file and publishes
    // the result. It has to run before createLogger, which takes the user-data folder from the
    // published configuration and not from the section passed to it.
    void publish(const std::string& logging) const
    {
        setup.writeConfig({{"logging", logging}});
        zl::abap::testing::republishG_Config(zl::abap::config::parseConfig(setup.configFile()));
    }
    // createLogger asks for "BuildMods.log", but the daily sink puts the date before the
    // extension, so the file to read is P1/BuildMods_<date>.log.
    fs::path dailyFile(const std::string& pipeline, const std::string& component) const
    {
        return setup.userLogs() / pipeline / fmt::format("{}_{}.log", component, localDate());
    }
};

TEST_F(ActionLogger, WritesTheComponentsDailyFileOfThePipeline)
{
    EXPECT_EQ(runInChild([&] {
                  publish("[logging]\nlevel = 'info'\nconsolelevel = 'off'\n");
                  const auto logger = zl::abap::createLogger(zl::abap::config::getG_Config().logging, "P1",
                                                             zl::abap::kBuildModsComponent);
                  logger->info("first line");
                  logger->debug("below the level");
                  check(logger->getLogger()->name() == "Zl.Abap.Agent", "name");
                  check(logger->getLogger()->sinks().size() == 1, "file sink only");
                  // The lines are only queued when info() returns. Shutting the library down lets
                  // the pool's worker finish the queue, so the parent finds the line in the file.
                  spdlog::shutdown();
              }),
              0);
    const auto text = setup.readAll(dailyFile("P1", "BuildMods"));
    // MatchesRegex has to match the whole text, so this also shows that the debug line was left
    // out: a second line of any kind would fail it.
    EXPECT_THAT(text, ::testing::MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+[+-][0-9]{2}:[0-9]{2}\\] \\[info\\] "
                                              "\\[thread [0-9]+\\] \\[[^]]*\\] first line\n"));
}

// The sink count tells whether a console copy exists: 2 is file and console, 1 is the file alone.
// Without "consolelevel" the copy is expected at info, and "Off" shows that case does not matter
// in the level's name.
TEST_F(ActionLogger, ConsoleCopyUnlessItsLevelIsOff)
{
    struct Case {
        std::string logging;
        std::size_t sinks;
        spdlog::level::level_enum consoleLevel;
    };
    const std::vector<Case> cases{
        {"[logging]\nlevel = 'info'\n", 2, spdlog::level::info},
        {"[logging]\nlevel = 'info'\nconsolelevel = 'warning'\n", 2, spdlog::level::warn},
        {"[logging]\nlevel = 'info'\nconsolelevel = 'off'\n", 1, spdlog::level::off},
        {"[logging]\nlevel = 'info'\nconsolelevel = 'Off'\n", 1, spdlog::level::off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logging);
        // Each row needs a child of its own, because a second createLogger in the same process
        // would throw on the registered name.
        EXPECT_EQ(runInChild([&] {
                      publish(c.logging);
                      const auto logger = zl::abap::createLogger(zl::abap::config::getG_Config().logging, "P1",
                                                                 zl::abap::kFootprintsComponent);
                      const auto& sinks = logger->getLogger()->sinks();
                      check(sinks.size() == c.sinks, "sink count");
                      // createLogger puts the file sink first, so the console copy is sink 1. The
                      // rows with "off" have no such sink, and only their count is checked.
                      if (sinks.size() == 2)
                          check(sinks[1]->level() == c.consoleLevel, "console level");
                  }),
                  0);
    }
}

// Both values differ from info, the flush level createLogger falls back on, so they can only come
// from the section. They reach the logger through the library-wide settings that initialize_logger
// applies to it.
TEST_F(ActionLogger, LevelsAndFlushingFollowTheSettings)
{
    EXPECT_EQ(runInChild([&] {
                  // An interval of 0 makes createLogger skip flush_every, so no periodic flush is
                  // started.
                  publish("[logging]\nlevel = 'error'\nflushlevel = 'trace'\nflushinterval = 0\n"
                          "consolelevel = 'off'\n");
                  const auto logger = zl::abap::createLogger(zl::abap::config::getG_Config().logging, "P1",
                                                             zl::abap::kInitialBuildMappingComponent);
                  const auto& spd = *logger->getLogger();
                  check(spd.level() == spdlog::level::err, "level from the configuration");
                  check(spd.flush_level() == spdlog::level::trace, "flush level");
              }),
              0);
}

TEST_F(ActionLogger, CommandLineLevelWinsOverTheConfiguredOne)
{
    EXPECT_EQ(runInChild([&] {
                  publish("[logging]\nlevel = 'error'\nconsolelevel = 'off'\n");
                  // createLogger reads the override once, while it sets the library's level, so it
                  // must be set before that call. Debug lets more through than the configured
                  // error level, which makes the two sources easy to tell apart.
                  zl::abap::util::setCliLogLevelOverride(spdlog::level::debug);
                  const auto logger = zl::abap::createLogger(zl::abap::config::getG_Config().logging, "P1",
                                                             zl::abap::kFootprintsComponent);
                  check(logger->getLogger()->level() == spdlog::level::debug, "override level");
              }),
              0);
}

// The registry goes by the logger's name, which is the same for every pipeline and component, so
// asking for "P2" does not avoid the clash.
TEST_F(ActionLogger, SecondLoggerIsRefusedAndTheFirstStaysUsable)
{
    EXPECT_EQ(runInChild([&] {
                  publish("[logging]\nlevel = 'info'\nconsolelevel = 'off'\n");
                  const auto& logging = zl::abap::config::getG_Config().logging;
                  const auto first = zl::abap::createLogger(logging, "P1", zl::abap::kFootprintsComponent);
                  bool refused = false;
                  try {
                      // The call sets the library-wide levels again before initialize_logger
                      // throws. With the same section they keep their values, so the first logger
                      // still lets info through.
                      zl::abap::createLogger(logging, "P2", zl::abap::kFootprintsComponent);
                  } catch (const spdlog::spdlog_ex&) {
                      refused = true;
                  }
                  check(refused, "second logger refused");
                  first->info("still here");
                  spdlog::shutdown();
              }),
              0);
    EXPECT_THAT(setup.readAll(dailyFile("P1", "Footprints")), HasSubstr("still here"));
}

} // namespace

// A thread about to end the process writes out what is queued, and leaves the
// loggers and their pool to the threads still logging: nothing is torn down.
TEST_F(ActionLogger, QueuedLinesAreWrittenOutWithoutTearingTheLoggersDown)
{
    EXPECT_EQ(runInChild([&] {
                  // With the flush level off and no interval, neither a line nor a timer flushes
                  // the file, which leaves flushing to writeOutQueuedLogs.
                  publish("[logging]\nlevel = 'info'\nflushlevel = 'off'\nflushinterval = 0\n"
                          "consolelevel = 'off'\n");
                  const auto logger = zl::abap::createLogger(zl::abap::config::getG_Config().logging, "P1",
                                                             zl::abap::kFootprintsComponent);
                  // The lines are queued faster than they need to be written, and a full queue
                  // makes info() wait instead of dropping a line, so none of the 1000 may be
                  // missing.
                  for (int line = 0; line < 1000; ++line)
                      logger->info("queued {}", line);
                  // Another thread keeps logging meanwhile, as the poller does.
                  std::jthread other([&](const std::stop_token& stop) {
                      // New lines keep arriving during the write-out, so the queue may never be
                      // empty. The call can still return, because it waits for its own mark and
                      // not for an empty queue.
                      while (!stop.stop_requested())
                          logger->info("other thread");
                  });
                  // The 30 seconds are an upper bound: the wait ends as soon as the mark is
                  // written.
                  zl::abap::writeOutQueuedLogs(std::chrono::seconds(30));
                  check(spdlog::thread_pool() != nullptr, "the pool stays");
                  check(spdlog::get(std::string(zl::abap::kActionLoggerName)) != nullptr, "the logger stays");
                  logger->info("still usable");
                  // The pool is unchanged, so the same marker is used again and its count goes
                  // from 1 to 2; "still usable" was queued ahead of mark 2.
                  zl::abap::writeOutQueuedLogs(std::chrono::seconds(30)); // a second time, as two failing threads may
                  check(logger->getLogger() != nullptr, "usable after the second write-out");
                  other.request_stop();
                  other.join();
                  std::_Exit(0); // as the terminate handler ends the process: no destructor writes anything
              }),
              0);
    const auto text = setup.readAll(dailyFile("P1", "Footprints"));
    // The pool has one worker that takes lines in order, so finding the last of the 1000 means
    // that those before it were handled too.
    EXPECT_THAT(text, HasSubstr("queued 999\n"));
    EXPECT_THAT(text, HasSubstr("still usable\n"));
}
