// Each test starts unpublished (testing/ConfigPerTest.h).
#include "ConfigExceptions.h"
#include "ConfigReader.h"
#include "ConfiguredLocks.h"
#include "G_Config.h"
#include "testing/ConfigPerTest.h"
#include "testing/ConfigText.h"
#include "util/SingleWriterMultipleReaderGuard.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap::util;
using zl::abap::testing::CapturedLog;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The same failure surfaces in two ways: the watcher lock turns it into an error value and a log
// line, while the guard's constructor lets the exception out.
TEST(ConfiguredLocks, BeforeTheConfigurationIsPublishedNoLockCanBeResolved)
{
    CapturedLog log;

    const auto lock = tryAcquireWatcherInstanceLock({"FOOTPRINTS", "PRD"}, log.logger());

    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), WatcherInstanceLockError::CannotInitialize);
    // The path between the quotes is empty because resolving it is the step that failed.
    EXPECT_THAT(log.lines("error"), ElementsAre("Failed to resolve single-instance lock "
                                                "'ZL.ABAP.Watcher_FOOTPRINTS_PRD' at '': G_Config not initialized"));
    EXPECT_THROW(SingleWriterMultipleReaderGuard(L"PRD_PHD", log.iLogger(), getLockFilePath),
                 zl::abap::config::G_ConfigException);
}

TEST(ConfiguredLocks, LocksLiveUnderTheConfiguredUserDataDirectory)
{
    const zl::abap::testing::TempDir dir;
    // Publishes a configuration whose userdata is the temporary folder, so both lock files land
    // there.
    zl::abap::config::initG_Config(zl::abap::testing::parseConfigText(zl::abap::testing::configText(
        {{"settings", "[settings]\ninstall = '/opt'\nuserdata = '" + dir.path().string() + "'\nkey = ''\niv = ''\n"}})));
    CapturedLog log;

    const auto lock = tryAcquireWatcherInstanceLock({"FOOTPRINTS", "PRD"}, log.logger());
    const SingleWriterMultipleReaderGuard guard(L"PRD_CommonDB", log.iLogger(), getLockFilePath);

    ASSERT_TRUE(lock.has_value());
    // In the file name each underscore of the lock's name is written as _5f, its ASCII code in
    // hex: Watcher_FOOTPRINTS_PRD becomes Watcher_5fFOOTPRINTS_5fPRD. The dots stay.
    EXPECT_EQ(lock->lockFile(), dir.path() / "private/locks/watcher/ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.lock");
    EXPECT_EQ(guard.lockFile(), dir.path() / "private/locks/interprocess/PRD_5fCommonDB.lock");
}
