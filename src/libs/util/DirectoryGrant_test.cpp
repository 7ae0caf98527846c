/*
 * Runs the grant on real temporary trees and compares the resulting modes, groups, owners, log
 * lines and error texts. The fixture makes "nobody" the service account and lays out an install
 * directory with one program, a configuration file and a user-data path that is not created. Each
 * test arranges its own variation, calls the grant and reads the result back from disk. Fixture
 * tests are skipped without root; the plain tests at the end cover the lookups that need no
 * service account.
 */
#include "util/DirectoryGrant.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ScopedEnvironment.h"
#include "util/testing/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::util {
namespace {

namespace fs = std::filesystem;

// The first entry with the "S-1-" prefix is the third, so the grant resolves "S-1-5-20", the
// service account.
const std::vector<std::wstring> kAccountNames = {L"NT AUTHORITY\\NetworkService", L"NetworkService", L"S-1-5-20",
                                                 L"NT AUTHORITY\\NETWORK SERVICE"};

struct stat statOf(const fs::path& path)
{
    struct stat status {};
    // lstat describes a link itself, so a link's target cannot stand in for it in a check.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

void touch(const fs::path& path, mode_t mode)
{
    // The temporary stream is closed at the end of this statement. The chmod that follows sets the
    // exact mode, which the umask would otherwise trim.
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
}

std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a missing exception shows up as a text mismatch instead
    // of passing unnoticed.
    return "no failure";
}

// The service account is "nobody" (group nogroup); changing groups needs root.
class DirectoryGrantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the members below may stay
        // unset.
        if (::geteuid() != 0)
            GTEST_SKIP() << "changing a file's group to the service account's needs root";
        auto found = lookupServiceAccount();
        ASSERT_TRUE(found) << "the account nobody is missing";
        account_ = *found;
        install_ = root() / "install";
        fs::create_directories(install_);
        ::chmod(install_.c_str(), 0755);
        touch(install_ / "watcher", 0755);
        config_ = root() / "config" / "config.toml";
        fs::create_directories(config_.parent_path());
        touch(config_, 0600);
        // Only the path is set. Tests that need the directory create it, and the others use its
        // absence as proof that nothing was changed.
        userdata_ = root() / "data" / "user";
    }

    fs::path root() const { return dir_.path(); }
    // The empty last member means no machine key, so that step is skipped unless a test fills it
    // in.
    AgentDirectories directories() const { return {config_, userdata_, install_, {}}; }
    void grant() { grantAgentDirectoriesAccess(directories(), kAccountNames, log_.logger()); }

    zl::abap::testing::TempDir dir_;
    // As a member it is set before SetUp runs, which the account lookup there depends on.
    testing::ScopedEnvironment account{"ZL_SERVICE_ACCOUNT", "nobody"};
    testing::CapturedLog log_;
    ServiceAccount account_;
    fs::path install_, config_, userdata_;
};

TEST_F(DirectoryGrantTest, GivesGroupAndModesOnceAndKeepsThemOnASecondRun)
{
    fs::create_directories(userdata_ / "private" / "locks");
    touch(userdata_ / "private" / "QAS.db", 0600);
    // The second run starts from modes that are already granted and must arrive at the same ones.
    for (int run = 0; run < 2; ++run) {
        grant();
        // The configuration file goes from 0600 to 0640 because it is group read-only, the
        // database from 0600 to 0660. The 02775 of the directories assumes a umask such as 022,
        // under which they were created as 0755.
        const struct {
            fs::path path;
            mode_t mode;
        } expected[] = {
            {config_.parent_path(), 02775}, {config_, 0640},
            {userdata_, 02775}, {userdata_ / "private", 02775}, {userdata_ / "private" / "locks", 02775},
            {userdata_ / "private" / "QAS.db", 0660},
        };
        for (const auto& e : expected) {
            const auto status = statOf(e.path);
            EXPECT_EQ(status.st_mode & 07777, e.mode) << e.path << " run " << run;
            EXPECT_EQ(status.st_gid, account_.gid) << e.path;
            // The tests run as root and the grant passes -1 as the owner, so the owner remains 0.
            EXPECT_EQ(status.st_uid, 0u) << e.path;
        }
        // The install directory is only checked.
        EXPECT_EQ(statOf(install_).st_mode & 07777, 0755u);
        EXPECT_EQ(statOf(install_).st_gid, 0u);
    }
    const auto info = log_.lines("info");
    EXPECT_EQ(info.front(), "Granting read/write access to agent directories for scheduled task account");
}

TEST_F(DirectoryGrantTest, TheMachineKeyBecomesGroupReadableInASearchableFolder)
{
    const fs::path keyFolder = root() / "keys";
    fs::create_directories(keyFolder);
    ::chmod(keyFolder.c_str(), 0700);
    touch(keyFolder / "machine.key", 0600);
    auto withKey = directories();
    withKey.machineKey = keyFolder / "machine.key";
    grantAgentDirectoriesAccess(withKey, kAccountNames, log_.logger());
    EXPECT_EQ(statOf(withKey.machineKey).st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(withKey.machineKey).st_gid, account_.gid);
    // The 0700 folder gives its group nothing, so it may be taken over, and only search is added
    // to it.
    EXPECT_EQ(statOf(keyFolder).st_mode & 07777, 0710u);
    EXPECT_EQ(statOf(keyFolder).st_gid, account_.gid);

    // A key folder whose group holds rights others lack is not taken over.
    const fs::path shared = root() / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0750);
    touch(shared / "machine.key", 0600);
    withKey.machineKey = shared / "machine.key";
    // In mode 0750 the group holds 5 and others 0, so changing the group would pass rights on. The
    // system_error appends the text of the Win32 code after the colon.
    EXPECT_EQ(failureOf([&] { grantAgentDirectoriesAccess(withKey, kAccountNames, log_.logger()); }),
              fmt::format("Failed to set security info for '{}': Access is denied.", shared.string()));
    EXPECT_EQ(statOf(shared).st_gid, 0u);
    // The folder is judged before the key is changed, so the key keeps its mode.
    EXPECT_EQ(statOf(shared / "machine.key").st_mode & 07777, 0600u);
}

TEST_F(DirectoryGrantTest, MakesAMissingUserDataDirectoryWithItsParents)
{
    grant();
    // The parent is only created, not walked, so it has the plain 0755 without setgid.
    EXPECT_EQ(statOf(root() / "data").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(userdata_).st_mode & 07777, 02775u);
    const auto info = log_.lines("info");
    // One line opens the grant, one covers the existing configuration directory, and the missing
    // user-data directory adds two: its creation and its grant.
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[1], fmt::format("Setting directory permissions for '{}'", config_.parent_path().string()));
    EXPECT_EQ(info[2], fmt::format("Creating directory '{}'", userdata_.string()));
    EXPECT_EQ(info[3], fmt::format("Setting directory permissions for '{}'", userdata_.string()));
}

TEST_F(DirectoryGrantTest, SkipsAFileAtTheUserDataPath)
{
    fs::create_directories(userdata_.parent_path());
    // The path exists, so nothing is created, and it is no directory, so nothing is granted. The
    // grant still succeeds.
    touch(userdata_, 0600);
    grant();
    EXPECT_EQ(statOf(userdata_).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(userdata_).st_gid, 0u);
}

TEST_F(DirectoryGrantTest, LeavesLinksAndWhatTheyPointAtUntouched)
{
    const fs::path outside = root() / "outside";
    fs::create_directories(outside);
    touch(outside / "secret", 0600);
    fs::create_directories(userdata_);
    fs::create_directory_symlink(outside, userdata_ / "dirlink");
    fs::create_symlink(outside / "secret", userdata_ / "filelink");
    // Opening a FIFO for reading can block until a writer appears, so the walk has to recognize it
    // by type without opening it.
    ASSERT_EQ(::mkfifo((userdata_ / "fifo").c_str(), 0600), 0);
    grant();
    EXPECT_EQ(statOf(outside).st_gid, 0u);
    EXPECT_EQ(statOf(outside / "secret").st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(outside / "secret").st_gid, 0u);
    EXPECT_EQ(statOf(userdata_ / "fifo").st_gid, 0u);
}

TEST_F(DirectoryGrantTest, RefusesAnInstallDirectoryTheAccountCouldWriteBeforeAnyChange)
{
    // Each case breaks one rule of the install check. In the last two the directory itself passes,
    // so the message must name the program inside it.
    const struct {
        const char* name;
        std::function<void()> arrange;
        fs::path offending;
    } cases[] = {
        {"world-writable directory", [&] { ::chmod(install_.c_str(), 0777); }, install_},
        {"directory owned by the account", [&] { ::chown(install_.c_str(), account_.uid, 0); }, install_},
        {"program writable by its group",
         [&] {
             ::chown((install_ / "watcher").c_str(), 0, account_.gid);
             ::chmod((install_ / "watcher").c_str(), 0775);
         },
         install_ / "watcher"},
        {"unreadable program", [&] { ::chmod((install_ / "watcher").c_str(), 0700); }, install_ / "watcher"},
    };
    // The calls at the end of the loop restore owner and modes, so that each case fails for its
    // own reason and not for the previous one's.
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(failureOf([&] { grant(); }),
                  fmt::format("Install directory '{}' must be readable and searchable but not writable by the "
                              "task account: '{}'",
                              install_.string(), c.offending.string()))
            << c.name;
        // The configuration directory would be the first to change; its old group and the absent
        // user-data directory show that the check came before any grant.
        EXPECT_EQ(statOf(config_.parent_path()).st_gid, 0u) << c.name;
        EXPECT_FALSE(fs::exists(userdata_)) << c.name;
        ::chown(install_.c_str(), 0, 0);
        ::chmod(install_.c_str(), 0755);
        ::chown((install_ / "watcher").c_str(), 0, 0);
        ::chmod((install_ / "watcher").c_str(), 0755);
    }
}

TEST_F(DirectoryGrantTest, AListWithoutASidFailsBeforeAnythingIsLoggedOrChanged)
{
    // sidFromString would accept this name, but the grant picks candidates by the "S-1-" prefix
    // alone.
    const std::vector<std::wstring> names = {L"NetworkService"};
    EXPECT_EQ(failureOf([&] { grantAgentDirectoriesAccess(directories(), names, log_.logger()); }),
              "No valid SID found in account candidates");
    // The choice is made before the opening log line, so even that one is absent.
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_FALSE(fs::exists(userdata_));
}

TEST_F(DirectoryGrantTest, AMissingOrRootAccountDoesNotMap)
{
    for (const char* name : {"zl-no-such-account", "root"}) {
        // Overrides the fixture's value for this iteration only.
        testing::ScopedEnvironment other("ZL_SERVICE_ACCOUNT", name);
        try {
            grant();
            ADD_FAILURE() << name;
        } catch (const std::system_error& e) {
            // 1332 is ERROR_NONE_MAPPED: the text was recognized, but no usable account stands
            // behind it.
            EXPECT_EQ(e.code().value(), 1332) << name;
            EXPECT_STREQ(e.what(), "Failed to create SID from string: No mapping between account names and "
                                   "security IDs was done.");
        }
        EXPECT_FALSE(fs::exists(userdata_)) << name;
    }
}

TEST_F(DirectoryGrantTest, AnAccountWithoutRightsHasNone)
{
    const fs::path closed = root() / "closed";
    fs::create_directories(closed);
    ::chmod(closed.c_str(), 0700);
    // The directory belongs to root, so "nobody" falls in the "other" class, where 0700 gives 0.
    EXPECT_EQ(networkServiceAccess(closed), (DirectoryAccess{false, false, false}));
    EXPECT_EQ(sidAccess(closed, L"S-1-5-11"), (DirectoryAccess{false, false, false}));
    ::chmod(closed.c_str(), 0755);
    // The "other" digit is 5, which is read and execute without write.
    EXPECT_EQ(networkServiceAccess(closed), (DirectoryAccess{true, false, true}));
    ::chown(closed.c_str(), 0, account_.gid);
    ::chmod(closed.c_str(), 0770);
    // With the account's own group on the directory, the group digit 7 applies and the "other"
    // digit 0 no longer matters.
    EXPECT_EQ(networkServiceAccess(closed), (DirectoryAccess{true, true, true}));
}

TEST(DirectoryAccess, TheOperatorsAccessNeedsAnExistingDirectory)
{
    zl::abap::testing::TempDir dir;
    const fs::path file = dir.path() / "file";
    touch(file, 0644);
    EXPECT_EQ(failureOf([&] { currentOperatorAccess(dir.path() / "missing"); }),
              fmt::format("Directory does not exist: '{}'", (dir.path() / "missing").string()));
    EXPECT_EQ(failureOf([&] { currentOperatorAccess(file); }),
              fmt::format("Path is not a directory: '{}'", file.string()));
    // The temporary directory was made by the running user, so this holds without root too.
    EXPECT_EQ(currentOperatorAccess(dir.path()), (DirectoryAccess{true, true, true}));
}

TEST(DirectoryAccess, UnknownSidTextsFail)
{
    // Only fixed texts are accepted. Neither a well-formed SID outside that set nor the name of an
    // existing account is looked up; both give 1337, ERROR_INVALID_SID.
    for (const wchar_t* text : {L"S-1-5-18", L"", L"nobody"}) {
        try {
            sidFromString(text);
            ADD_FAILURE();
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), 1337);
        }
    }
    EXPECT_TRUE(std::holds_alternative<OtherAccountsSid>(sidFromString(L"S-1-5-11")));
}

TEST(DirectoryAccess, CollectsTheDirectoriesInOrder)
{
    zl::abap::testing::TempDir dir;
    // The configuration file does not exist, so its parent is used and "cfg/../cfg" collapses to
    // "cfg". Normalizing keeps the trailing slash of "/opt/agent/".
    EXPECT_EQ(collectAgentDirectories(dir.path() / "cfg/../cfg/config.toml", "/data/x/../u", "/opt/agent/"),
              (std::vector<fs::path>{dir.path() / "cfg", "/data/u", "/opt/agent/"}));
    EXPECT_EQ(collectAgentDirectories(dir.path(), "", ""), (std::vector<fs::path>{dir.path()}));
    EXPECT_TRUE(collectAgentDirectories("config.toml", "", "").empty());
}

} // namespace
} // namespace zl::abap::util
