/*
 * Checks the main log's file name, its late creation and the way the terminate handler ends the
 * process. Tests that install the logger or end the process do so in a child, because the slot is
 * process-wide and _Exit would take the test runner with it. The child points PROGRAMDATA at the
 * fixture's folder, and the parent then reads the file left there.
 */
#include "MainLogger.h"

#include "testing/InChild.h"
#include "testing/WatcherSetup.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using zl::abap::testing::check;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::runInChild;

namespace {

class MainLogger : public ::testing::Test {
protected:
    zl::abap::testing::WatcherSetup setup;

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; with
    // no file the text is empty, so the caller's match fails as well.
    std::string onlyMainLog() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(setup.mainLogDir()))
            files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1U);
        return files.empty() ? "" : setup.readAll(files.front());
    }
};

TEST_F(MainLogger, FileNameCarriesTheUtcStartWithMillisecondsAndTheProcess)
{
    ::setenv("PROGRAMDATA", "/pd", 1);
    // 987654 microseconds appear as .987 in the name, cut and not rounded to .988.
    const auto start = system_clock::time_point(sys_days(2024y / February / 29d) + 23h + 59min + 59s + 987654us);
    EXPECT_EQ(zl::abap::mainLogFilePath(start, 4242),
              fs::path("/pd/Corvanta/Zephlane/ABAP Agent/public/Logs/watcher/"
                       "main_logger_2024-02-29T23-59-59.987_4242.log"));
    ::unsetenv("PROGRAMDATA");
}

TEST_F(MainLogger, FileAppearsWithTheFirstMessage)
{
    EXPECT_EQ(runInChild([&] {
                  ::setenv("PROGRAMDATA", setup.programData().c_str(), 1);
                  zl::abap::installMainLogger(zl::abap::createMainLogger());
                  const auto logger = zl::abap::mainLogger();
                  check(logger->name() == "main_logger", "name");
                  check(logger->level() == spdlog::level::debug, "level debug");
                  check(!fs::exists(setup.mainLogDir()), "no folder before a message");
                  // The logger drops a trace line before it reaches the sink, so not even the
                  // folder may appear.
                  logger->trace("below the level");
                  check(!fs::exists(setup.mainLogDir()), "no folder for a dropped message");
                  zl::abap::logToMainLogger("one {} line", "error");
              }),
              0);
    // The place in the line must be this test file, which shows that the default source_location
    // is taken at the call and not inside the logger code.
    EXPECT_THAT(onlyMainLog(), MatchesRegex("\\[[-0-9]+ [0-9:.]+[+-][0-9:]+\\] \\[error\\] \\[thread [0-9]+\\] "
                                            "\\[[^]]*MainLogger_test.cpp:[0-9]+\\] one error line\n"));
}

TEST_F(MainLogger, TerminateHandlerLogsAndEndsWithOne)
{
    ForkedChild child([&](const ForkedChild::Side&) {
        ::setenv("PROGRAMDATA", setup.programData().c_str(), 1);
        zl::abap::installMainLogger(zl::abap::createMainLogger());
        std::set_terminate(zl::abap::terminateHandler);
        std::terminate();
        // Reached only if the handler returned; the status 0 would then fail the check for 1
        // below.
        return 0;
    });
    EXPECT_EQ(child.wait(), 1);
    EXPECT_THAT(onlyMainLog(), HasSubstr("[critical] [thread"));
    EXPECT_THAT(onlyMainLog(), HasSubstr("Terminating program and creating a core dump"));
}

TEST_F(MainLogger, TerminateHandlerWithoutMainLoggerStillEnds)
{
    // Nothing is installed here, so the handler finds an empty slot and must still end with status
    // 1.
    ForkedChild child([](const ForkedChild::Side&) {
        zl::abap::terminateHandler();
        return 0;
    });
    EXPECT_EQ(child.wait(), 1);
}

} // namespace
