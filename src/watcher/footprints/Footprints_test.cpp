// The footprints action's object in this process (in forked children, since it
// publishes the configuration and handles process-wide events), with recording
// event actions, against the backend stand-in and the simulated QAS.
#include "Footprints.h"
#include "watcher/MainLogger.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/testing/ConfigPerTest.h"
#include "testing/FootprintsRun.h"
#include "watcher/testing/InChild.h"
#include "testing/RecordingFootprintsActions.h"
#include "win/ConsoleCtrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <csignal>
#include <latch>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using zl::abap::Footprints;
using zl::abap::testing::check;
using zl::abap::testing::RecordingFootprintsActions;
using zl::abap::testing::runInChild;

// Each test runs the object in a child process and expects a certain exit status. The record is
// shared between the test and the actions, so the calls can still be read once the event loop is
// closed.
class FootprintsObject : public zl::abap::testing::FootprintsRunTest {
protected:
    // Publishes the installation's configuration and creates the action's object
    // for "P1" over actions that record into `record`.
    std::shared_ptr<Footprints> create(const std::shared_ptr<RecordingFootprintsActions::Record>& record)
    {
        // Publishing comes first because create() receives a pointer to the published
        // configuration.
        zl::abap::testing::republishG_Config(zl::abap::config::parseConfig(setup.configFile()));
        const auto& configuration = zl::abap::config::getG_Config();
        // The factory ignores its arguments and captures the record by value, so the actions share
        // ownership of it.
        return Footprints::create(&configuration, 1s, "P1", log.iLogger(),
                                  [record](auto&&...) { return std::make_unique<RecordingFootprintsActions>(record); });
    }

    // Ends each call with a semicolon, so that comparing prefixes and suffixes matches whole
    // calls: "build b1;" does not match "build b10;".
    static std::string joined(const std::vector<std::string>& calls)
    {
        std::string text;
        for (const auto& call : calls)
            text += call + ";";
        return text;
    }
};

TEST_F(FootprintsObject, StopFromBothSidesAtOnceEndsTheAgentInstanceOnce)
{
    const std::string bsid = openBuild("b1");
    EXPECT_EQ(runInChild([&] {
                  auto record = std::make_shared<RecordingFootprintsActions::Record>();
                  // Baseline, the build, then an idle refresh: the agent instance is running.
                  std::latch buildHandled(3);
                  // The hook runs on the processing thread and is called for later refreshes too.
                  // It stops counting at three because counting a latch below zero is undefined.
                  // It has to be set before the object starts.
                  record->before = [&buildHandled, calls = 0]() mutable {
                      if (++calls <= 3)
                          buildHandled.count_down();
                  };
                  const auto footprints = create(record);
                  footprints->start();
                  // run() occupies the main thread, so the stop has to come from another one.
                  std::jthread stopper([&] {
                      buildHandled.wait();
                      // FALSE tells the system that the event was not handled here, so the next
                      // handler gets it. These three events must not start a stop.
                      check(zl::abap::consoleCtrlHandler(CTRL_C_EVENT) == FALSE, "Ctrl+C left to others");
                      check(zl::abap::consoleCtrlHandler(CTRL_BREAK_EVENT) == FALSE, "Ctrl+Break left to others");
                      check(zl::abap::consoleCtrlHandler(CTRL_CLOSE_EVENT) == FALSE, "close left to others");
                      // The shutdown event arrives on its own thread while stop() is called on
                      // this one, so the two requests may overlap in either order. The inner
                      // thread is joined when the lambda ends.
                      std::jthread shutdown([] { check(zl::abap::consoleCtrlHandler(CTRL_SHUTDOWN_EVENT), "shutdown"); });
                      footprints->stop();
                  });
                  footprints->run();
                  stopper.join();
                  // Closing follows the join, because the stopper thread uses the object through a
                  // reference.
                  footprints->closeEventLoop();
                  const auto text = joined(record->calls);
                  check(text.starts_with("baseline;build " + bsid + ";"), text);
                  // The stop must be the last call: no maintenance or batch may follow the end of
                  // the agent instance.
                  check(text.ends_with(";stop agent-" + bsid + ";"), text);
                  // Two competing requests must still yield a single stop call; a second would end
                  // the same agent instance twice.
                  check(std::ranges::count(record->calls, "stop agent-" + bsid) == 1, text);
                  check(footprints.use_count() == 1, "the event loop holds no reference any more");
              }),
              0);
}

// A stop taken on a handler's thread whose agent-shutdown event fails: the
// failure leaves the event loop as a failed poll does, on the main thread,
// where the action turns it into its exit code.
TEST_F(FootprintsObject, AFailedStopOnAHandlerThreadLeavesTheEventLoop)
{
    const std::string bsid = openBuild("b1");
    struct Case {
        const char* name;
        std::function<void()> stopRequest;
    };
    // Both requests arrive outside the main thread's normal flow, one as a signal to the own
    // process, the other as a direct call of the console handler.
    const std::vector<Case> cases{
        {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }},
        {"console shutdown event", [] { zl::abap::consoleCtrlHandler(CTRL_SHUTDOWN_EVENT); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A child for each case keeps the handlers and the stop state of one from reaching the
        // next.
        EXPECT_EQ(runInChild([&] {
                      auto record = std::make_shared<RecordingFootprintsActions::Record>();
                      // The trailing space fits the recorded form "stop agent-...", so the
                      // baseline and the build still succeed.
                      record->failing = "stop ";
                      // Baseline and the build: the agent instance is running.
                      std::latch buildHandled(2);
                      // Two calls are enough here: once the build is being handled there is an
                      // agent instance for the stop to end.
                      record->before = [&buildHandled, calls = 0]() mutable {
                          if (++calls <= 2)
                              buildHandled.count_down();
                      };
                      const auto footprints = create(record);
                      footprints->start();
                      std::jthread stopper([&] {
                          buildHandled.wait();
                          c.stopRequest();
                      });
                      try {
                          footprints->run();
                          // Reached if run() returns normally, which would mean that the failure
                          // was swallowed.
                          check(false, "the failed stop leaves the event loop");
                      } catch (const std::runtime_error& e) {
                          // The text names the agent instance, which shows that the exception is
                          // the one thrown by the stop action and not some other runtime error.
                          check(std::string(e.what()) == "stop agent-" + bsid + " failed", e.what());
                      }
                      stopper.join();
                      // Closing must release the references after a failed stop too, as the count
                      // below checks.
                      footprints->closeEventLoop();
                      check(footprints.use_count() == 1, "the event loop holds no reference any more");
                  }),
                  0);
    }
}

// No build is opened, so no agent instance exists when the stop arrives.
TEST_F(FootprintsObject, StopBeforeAnyBuildEndsNoAgentInstance)
{
    EXPECT_EQ(runInChild([&] {
                  auto record = std::make_shared<RecordingFootprintsActions::Record>();
                  std::latch baselineHandled(1);
                  record->before = [&baselineHandled, calls = 0]() mutable {
                      if (++calls == 1)
                          baselineHandled.count_down();
                  };
                  const auto footprints = create(record);
                  footprints->start();
                  std::jthread stopper([&] {
                      // Waiting for the baseline makes the expected record certain; an earlier
                      // stop could leave it empty.
                      baselineHandled.wait();
                      footprints->stop();
                  });
                  footprints->run();
                  stopper.join();
                  footprints->closeEventLoop();
                  // Comparing the whole record rules out a build call as well as a stop call.
                  check(joined(record->calls) == "baseline;", joined(record->calls));
              }),
              0);
}

TEST_F(FootprintsObject, AfterAFailedPollTheProcessingThreadEndsWithoutEndingTheAgentInstance)
{
    const std::string bsid = openBuild("b1");
    EXPECT_EQ(runInChild([&] {
                  auto record = std::make_shared<RecordingFootprintsActions::Record>();
                  // Declared outside the hook, which refers to it, so it must live until
                  // processing has ended.
                  std::atomic<int> calls{0};
                  // The fault is set from within the second call, the build, so the polls up to
                  // then succeed and a later one gets the 500.
                  record->before = [&] {
                      // Once the build is handled, the backend fails the next poll.
                      if (++calls == 2)
                          backend->control().setFault("getLatestBuilds", {.status = 500});
                  };
                  const auto footprints = create(record);
                  footprints->start();
                  try {
                      footprints->run();
                      check(false, "the failed poll leaves the event loop");
                  } catch (const std::bad_expected_access<zl::abap::http::ConnectionProblem>&) {
                  }
                  // Ends processing without the stop action. It comes before the record is read,
                  // so that no thread is still adding calls.
                  footprints->abandonProcessing();
                  footprints->closeEventLoop();
                  const auto text = joined(record->calls);
                  // A search instead of an exact comparison, since how many maintenance calls fit
                  // in before the failure depends on timing.
                  check(text.find("build " + bsid) != std::string::npos, text);
                  check(text.find("stop") == std::string::npos, text);
                  check(footprints.use_count() == 1, "the event loop holds no reference any more");
              }),
              0);
}

TEST_F(FootprintsObject, AnExceptionInAnActionEndsTheProcessWithOne)
{
    EXPECT_EQ(runInChild([&] {
                  // Installed inside the child, so the test process keeps its own handler. An
                  // exception that escapes a thread ends in std::terminate, and this handler turns
                  // that into exit status 1.
                  std::set_terminate(zl::abap::terminateHandler);
                  auto record = std::make_shared<RecordingFootprintsActions::Record>();
                  // Throws on the first action, the baseline, so neither a build nor a stop is
                  // needed.
                  record->before = [] { throw std::runtime_error("SCMON is switched off"); };
                  const auto footprints = create(record);
                  footprints->start();
                  // The main thread waits in the event loop while the processing thread fails; the
                  // process ends from there, not by a return from run().
                  footprints->run();
                  check(false, "the failed action ends the process before the event loop returns");
              }),
              1);
}

} // namespace
