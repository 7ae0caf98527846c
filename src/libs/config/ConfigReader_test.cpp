#include "ConfigExceptions.h"
#include "ConfigReader.h"
#include "testing/ConfigText.h"
#include "util/FileLock.h"
#include "util/testing/BlockedLocks.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <future>
#include <fstream>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace zl::abap::config;
using zl::abap::testing::configText;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::TempDir;
using zl::abap::util::FileLock;
using zl::abap::util::LockMode;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct stat statOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

template <typename Exception> std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

class ConfigReaderTest : public ::testing::Test {
protected:
    ConfigReaderTest() : configPath_(dir_.path() / "my.toml") {}

    TempDir dir_;
    fs::path configPath_;
};

} // namespace

TEST_F(ConfigReaderTest, AMissingFileIsNamed)
{
    EXPECT_EQ(messageOf<ConfigException>([&] { parseConfig(configPath_); }),
              "Config file does not exist: " + configPath_.string());
    EXPECT_FALSE(fs::exists(dir_.path() / "locks"));
}

TEST_F(ConfigReaderTest, AFolderIsRefusedBeforeAnyLockFileIsCreated)
{
    const fs::path folder = dir_.path() / "cfg";
    fs::create_directory(folder);
    for (const auto& read : std::initializer_list<std::function<void()>>{[&] { parseConfig(folder); },
                                                                          [&] { configLockPath(folder); }})
        EXPECT_EQ(messageOf<ConfigException>(read), "configPath must be a file path, not a directory: " + folder.string());
    EXPECT_FALSE(fs::exists(dir_.path() / "locks"));
}

TEST_F(ConfigReaderTest, ReadingCreatesAnEmptySharedLockFileBesideTheFile)
{
    const mode_t previousMask = ::umask(077);
    writeFile(configPath_, configText());
    const toml::value document = parseConfig(configPath_);
    ::umask(previousMask);

    const fs::path lockFile = dir_.path() / "locks" / "my.toml.lock";
    EXPECT_EQ(configLockPath(configPath_), lockFile);
    EXPECT_EQ(readFile(lockFile), "");
    EXPECT_EQ(statOf(lockFile).st_mode & 07777, 0660u);
    EXPECT_EQ(statOf(lockFile.parent_path()).st_mode & 07777, 02770u);
    EXPECT_EQ(getConfigVersion(document), 2);
}

TEST_F(ConfigReaderTest, AnExistingLockFileKeepsItsContent)
{
    writeFile(configPath_, configText());
    fs::create_directory(dir_.path() / "locks");
    writeFile(dir_.path() / "locks" / "my.toml.lock", "left by someone");
    parseConfig(configPath_);
    EXPECT_EQ(readFile(dir_.path() / "locks" / "my.toml.lock"), "left by someone");
}

TEST_F(ConfigReaderTest, ASyntaxErrorReleasesTheLock)
{
    writeFile(configPath_, "[settings\ninstall = \n");
    EXPECT_THROW(parseConfig(configPath_), toml::syntax_error);
    FileLock lock(configLockPath(configPath_));
    EXPECT_TRUE(lock.tryLock(LockMode::Exclusive));
}

TEST_F(ConfigReaderTest, AnUnreadableFileGivesTheLibrarysFileError)
{
    writeFile(configPath_, configText());
    ::chmod(configPath_.c_str(), 0);
    const auto readFails = [&] {
        return messageOf<std::runtime_error>([&] { parseConfig(configPath_); }).find("file open error") !=
                       std::string::npos
                   ? 0
                   : 1;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(readFails(), 0);
        return;
    }
    // Root reads every file: read as an account without rights on it.
    const passwd* account = ::getpwnam("nobody");
    if (account == nullptr)
        GTEST_SKIP() << "no account nobody";
    configLockPath(configPath_);
    for (const auto& folder : {dir_.path(), dir_.path() / "locks"})
        ::chmod(folder.c_str(), 0755);
    ::chmod((dir_.path() / "locks" / "my.toml.lock").c_str(), 0644);
    ForkedChild reader([&](const ForkedChild::Side&) {
        return zl::abap::testing::becomeAccount(account->pw_uid, account->pw_gid) ? readFails() : 98;
    });
    EXPECT_EQ(reader.wait(), 0);
}

TEST_F(ConfigReaderTest, ALockFileThatCannotBeOpenedFailsTheRead)
{
    writeFile(configPath_, configText());
    fs::create_directories(dir_.path() / "locks" / "my.toml.lock"); // a folder where the file belongs
    EXPECT_THROW(parseConfig(configPath_), std::system_error);
}

TEST(ConfigVersion, AbsentIsZeroAndTheValueIsChecked)
{
    using zl::abap::testing::parseConfigText;
    EXPECT_EQ(getConfigVersion(parseConfigText("a = 1\n")), 0);
    EXPECT_EQ(getConfigVersion(parseConfigText("version = 1\n")), 1);
    EXPECT_EQ(getConfigVersion(parseConfigText("version = 2\n")), 2);
    EXPECT_THROW(getConfigVersion(parseConfigText("version = '2'\n")), toml::type_error);
    // Cut to its low 32 bits it would pass as version 2.
    EXPECT_THROW(getConfigVersion(parseConfigText("version = 4294967298\n")), ConfigException);
}

TEST_F(ConfigReaderTest, AReaderWaitsWhileAnotherProcessWritesUnderTheExclusiveLock)
{
    writeFile(configPath_, "half-written = [\n");
    const fs::path lockFile = configLockPath(configPath_);
    ForkedChild writer([&](const ForkedChild::Side& side) {
        FileLock lock(lockFile);
        lock.lock(LockMode::Exclusive);
        side.signalReady();
        side.waitForRelease();
        writeFile(configPath_, configText());
        return 0;
    });
    ASSERT_TRUE(writer.waitReady());

    auto reading = std::async(std::launch::async, [&] { return parseConfig(configPath_); });
    const bool readerWaited = zl::abap::testing::waitUntilSomeoneWaitsForLock(lockFile);
    writer.release();
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_TRUE(readerWaited);
    EXPECT_EQ(getConfigVersion(reading.get()), 2);
}

TEST_F(ConfigReaderTest, ReadersInOtherProcessesDoNotHoldAReaderUp)
{
    writeFile(configPath_, configText());
    ForkedChild reader([&](const ForkedChild::Side& side) {
        FileLock lock(configLockPath(configPath_));
        lock.lock(LockMode::Shared);
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(reader.waitReady());
    auto reading = std::async(std::launch::async, [&] { return parseConfig(configPath_); });
    // Bounded only so that a reader wrongly taking the lock exclusively fails instead of hanging.
    const auto status = reading.wait_for(std::chrono::seconds(20));
    reader.release();
    EXPECT_EQ(reader.wait(), 0);
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(getConfigVersion(reading.get()), 2);
}

// The administration program (root) creates the configuration's lock folder; the
// watcher's service account, a member of the folder's group, reads the file.
TEST_F(ConfigReaderTest, ALockFolderCreatedByRootServesAnotherAccountOfItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two accounts";
    const passwd* account = ::getpwnam("nobody");
    const group* serviceGroup = ::getgrnam("nogroup");
    if (account == nullptr || serviceGroup == nullptr)
        GTEST_SKIP() << "no account nobody:nogroup";
    const uid_t uid = account->pw_uid;
    const gid_t gid = serviceGroup->gr_gid;

    // The installed configuration folder: the agent's group, setgid.
    ASSERT_EQ(::chown(dir_.path().c_str(), 0, gid), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 02750), 0);
    writeFile(configPath_, configText());
    ASSERT_EQ(::chmod(configPath_.c_str(), 0640), 0);
    ::chown(configPath_.c_str(), 0, gid);

    const mode_t previousMask = ::umask(077);
    parseConfig(configPath_); // root creates locks/ and the lock file
    ::umask(previousMask);
    const fs::path lockFile = configLockPath(configPath_);
    EXPECT_EQ(statOf(lockFile).st_gid, gid);

    const auto asServiceAccount = [&](const std::function<int()>& body) {
        ForkedChild child([&](const ForkedChild::Side&) {
            if (!zl::abap::testing::becomeAccount(uid, gid))
                return 98;
            ::umask(077);
            return body();
        });
        return child.wait();
    };

    // Reading needs only read access: the lock file is opened read-only.
    ASSERT_EQ(::chmod(lockFile.c_str(), 0640), 0);
    EXPECT_EQ(asServiceAccount([&] { return getConfigVersion(parseConfig(configPath_)) == 2 ? 0 : 1; }), 0);

    // A lock file the service account creates in that folder is the group's too.
    fs::remove(lockFile);
    EXPECT_EQ(asServiceAccount([&] { return getConfigVersion(parseConfig(configPath_)) == 2 ? 0 : 1; }), 0);
    const struct stat created = statOf(lockFile);
    EXPECT_EQ(created.st_uid, uid);
    EXPECT_EQ(created.st_gid, gid);
    EXPECT_EQ(created.st_mode & 07777, 0660u);
}

TEST_F(ConfigReaderTest, DeepNestingIsRefusedBeforeTheParserRecursesIntoIt)
{
    const std::string deepTables = "x = " + std::string(4000, '{') + std::string(4000, '}') + "\n";
    const std::string deepArrays = "x = " + std::string(8000, '[') + std::string(8000, ']') + "\n";
    const std::string nested = "x = " + std::string(16, '[') + std::string(16, ']') + "\n";
    const struct {
        const char* name;
        std::string text;
        std::string error; // empty: parsed
    } cases[] = {
        {"4,000 inline tables", deepTables,
         "config.toml nests arrays or inline tables deeper than 16 levels (line 1, column 21)"},
        {"8,000 arrays on line 2", "a = 1\n" + deepArrays,
         "config.toml nests arrays or inline tables deeper than 16 levels (line 2, column 21)"},
        {"16 levels", nested, ""},
        {"brackets in strings and comments", "a = \"[[[[[[[[[[[[[[[[[[\"\nb = '{{{{{{{{{{{{{{{{{{{{'\n"
                                             "c = \"\"\"\n[[[[[[[[[[[[[[[[[[[[\"\"\"\n# [[[[[[[[[[[[[[[[[[[[[\n"
                                             "d = \"\\\"[[[[[[[[[[[[[[[[[[[[\"\n", ""},
        {"array of tables", "[[rfc]]\nname = 'a'\n[[rfc]]\nname = 'b'\nq = [{a = [1, [2]]}]\n", ""},
    };
    for (const auto& c : cases) {
        writeFile(configPath_, c.text);
        EXPECT_EQ(messageOf<ConfigException>([&] { parseConfig(configPath_); }),
                  c.error.empty() ? "(nothing thrown)" : c.error)
            << c.name;
    }
}
