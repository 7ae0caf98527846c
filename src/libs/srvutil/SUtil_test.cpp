#include "SUtil.h"

#include "dslock/AutoLocker.h"
#include "srvutil/testing/TablesToIgnoreFile.h"
#include "sqlite3xt/testing/LegacyDbTestSupport.h"
#include "util/AgentExceptions.h"
#include "util/testing/ForkedChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace zl::abap;
namespace fs = std::filesystem;

namespace {

using table::test::LegacyDbTest;
using zl::abap::testing::ForkedChild;
namespace zltest = zl::abap::testing;

// Records the lock's waits and runs `onWait` at each; a wait that never ends is cut short.
struct RecordingSleeper {
    std::vector<std::chrono::milliseconds> waits;
    std::function<void()> onWait = [] {};

    dslock::Sleeper sleeper()
    {
        return [this](std::chrono::milliseconds pause) {
            waits.push_back(pause);
            if (waits.size() > 20)
                throw std::runtime_error("the lock was never acquired");
            onWait();
        };
    }
};

dslock::Sleeper failOnWait()
{
    return [](std::chrono::milliseconds) {
        ADD_FAILURE() << "the lock should have been free";
        throw std::runtime_error("unexpected wait");
    };
}

class TablesToIgnoreTest : public LegacyDbTest {
protected:
    fs::path ignoreDir() const { return privateDir() / "TablesToIgnore"; }

    std::set<std::string> filesInIgnoreDir() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(ignoreDir()))
            names.insert(entry.path().filename().string());
        return names;
    }

    bool check(const wchar_t* table, const wchar_t* destination = L"QAS")
    {
        return srvutil::isTableToIgnore(table, destination, log.logger.get(), failOnWait());
    }

    // A child process holding the dataset lock of `destination` until released.
    std::unique_ptr<ForkedChild> holdLockInChild(const wchar_t* destination)
    {
        auto child = std::make_unique<ForkedChild>([this, destination](const ForkedChild::Side& side) {
            dslock::LockerParams params{dslock::tablesToIgnoreLockKind, destination, L"None", L""};
            dslock::AutoLocker lock(&params, log.logger.get(), L"holder", [](auto) { std::_Exit(10); });
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        EXPECT_TRUE(child->waitReady());
        return child;
    }

    // Whether another process finds the lock of `destination` free at once.
    bool lockIsFreeForAnotherProcess(const wchar_t* destination)
    {
        ForkedChild child([this, destination](const ForkedChild::Side&) {
            dslock::LockerParams params{dslock::tablesToIgnoreLockKind, destination, L"None", L""};
            dslock::AutoLocker lock(&params, log.logger.get(), L"prober", [](auto) { std::_Exit(10); });
            return 0;
        });
        return child.wait() == 0;
    }
};

TEST_F(TablesToIgnoreTest, WithoutAFileNothingIsIgnoredAndNothingIsCreated)
{
    EXPECT_FALSE(check(L"TADIR"));
    EXPECT_FALSE(fs::exists(ignoreDir()));

    zltest::writeTablesToIgnore(L"PRD", {L"TADIR"}, log.logger.get());
    EXPECT_FALSE(check(L"TADIR"));
    EXPECT_EQ(filesInIgnoreDir(), std::set<std::string>{"PRD.db"});
    EXPECT_EQ(log.text(), "");
}

TEST_F(TablesToIgnoreTest, FileNamedInAnotherCaseIsFoundAndReadWhereItIs)
{
    zltest::writeTablesToIgnore(L"qas", {L"TADIR", L"O'NEIL", L""}, log.logger.get());
    struct Case {
        const wchar_t* table;
        bool ignored;
    };
    for (const Case& c : {Case{L"TADIR", true}, Case{L"TFDIR", false}, Case{L"tadir", false}, Case{L"O'NEIL", true},
                          Case{L"X' OR '1'='1", false}, Case{L"", false}})
        EXPECT_EQ(check(c.table), c.ignored) << util::toUtf8(c.table);
    EXPECT_EQ(filesInIgnoreDir(), std::set<std::string>{"qas.db"}) << "no database in the asked spelling";
    EXPECT_EQ(log.text(), "info|Table to ignore: TADIR\ninfo|Table to ignore: O'NEIL\n");
}

TEST_F(TablesToIgnoreTest, FileWhoseExtensionIsSpelledOtherwiseIsReadWhereItIs)
{
    zltest::writeTablesToIgnore(L"QAS", {L"TADIR"}, log.logger.get());
    fs::rename(ignoreDir() / "QAS.db", ignoreDir() / "Qas.DB");
    EXPECT_TRUE(check(L"TADIR"));
    EXPECT_FALSE(check(L"TFDIR"));
    EXPECT_EQ(filesInIgnoreDir(), std::set<std::string>{"Qas.DB"}) << "no database in the asked spelling";
}

TEST_F(TablesToIgnoreTest, DatabaseErrorsPropagateAndTheLockIsReleased)
{
    table::DbSqliteConnection(table::DB_USAGE_TABLES_TO_IGNORE, L"QAS", L"QAS", log.logger.get())
        .ExecuteCommand(L"CREATE TABLE OTHER (NAME TEXT)");
    try {
        check(L"TADIR");
        FAIL() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: DATA"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(lockIsFreeForAnotherProcess(L"QAS"));
}

TEST_F(TablesToIgnoreTest, CheckWaitsForTheLockHeldByAnotherProcess)
{
    zltest::writeTablesToIgnore(L"QAS", {L"TADIR"}, log.logger.get());
    auto holder = holdLockInChild(L"QAS");
    EXPECT_FALSE(check(L"TADIR", L"PRD")) << "another destination does not wait";

    RecordingSleeper sleeper;
    sleeper.onWait = [&] {
        if (sleeper.waits.size() == 2) {
            holder->release();
            EXPECT_EQ(holder->wait(), 0);
        }
    };
    EXPECT_TRUE(srvutil::isTableToIgnore(L"TADIR", L"QAS", log.logger.get(), sleeper.sleeper()));
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
    EXPECT_TRUE(lockIsFreeForAnotherProcess(L"QAS")) << "released when the check ends";
}

TEST_F(TablesToIgnoreTest, AbortEndsTheWaitWithoutReadingTheList)
{
    zltest::writeTablesToIgnore(L"QAS", {L"TADIR"}, log.logger.get());
    auto holder = holdLockInChild(L"QAS");
    RecordingSleeper sleeper;
    sleeper.onWait = [&] { log.logger->setAbort(true); };
    EXPECT_THROW(srvutil::isTableToIgnore(L"TADIR", L"QAS", log.logger.get(), sleeper.sleeper()),
                 util::ILoggerAbortException);
    EXPECT_EQ(sleeper.waits.size(), 1u);
    log.logger->setAbort(false);
    EXPECT_EQ(log.text().find("Table to ignore"), std::string::npos);
}

class KeyedTablesToIgnoreTest : public TablesToIgnoreTest {
protected:
    std::string keyHex() override { return table::test::processKeyHex(); }
};

TEST_F(KeyedTablesToIgnoreTest, EncryptedListIsReadWithTheInstallationKey)
{
    zltest::writeTablesToIgnore(L"Qas", {L"TADIR"}, log.logger.get());
    EXPECT_TRUE(check(L"TADIR"));
    EXPECT_FALSE(check(L"TFDIR"));
}

} // namespace
