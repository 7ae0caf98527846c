/*
 * Checks the agent's paths as text and the lock files on disk. The path tests feed in untidy
 * folders and compare with the tidy result, with PROGRAMDATA replaced for a scope where it
 * matters. The lock-file tests work in a temporary folder and look at mode, size and failure.
 */
#include "AgentDirectories.h"
#include "testing/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace zl::abap::util;
namespace fs = std::filesystem;

namespace {

// Sets or, for a null value, removes an environment variable and puts the earlier state back on
// destruction, so that one test's setting does not reach the next.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope()
    {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope; the tests pass literals.
    const char* name_;
    // Empty means the variable was not set, which differs from set to an empty text: the
    // destructor then removes it.
    std::optional<std::string> previous_;
};

} // namespace

TEST(AgentDirectories, SystemAppDataDirComesFromProgramData)
{
    {
        const EnvScope env("PROGRAMDATA", "/srv//pd/./x/..");
        EXPECT_EQ(getSystemAppDataDir(), fs::path("/srv/pd/Corvanta/Zephlane/ABAP Agent"));
        EXPECT_EQ(getDefaultConfigFilePath(), fs::path("/srv/pd/Corvanta/Zephlane/ABAP Agent/config/config.toml"));
    }
    // The cast gives both list elements the type const char*, without which the loop's list would
    // not compile.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const EnvScope env("PROGRAMDATA", unset);
        EXPECT_EQ(getSystemAppDataDir(), fs::path("/var/lib/Corvanta/Zephlane/ABAP Agent"));
    }
}

TEST(AgentDirectories, EveryPathIsInNormalForm)
{
    const fs::path messy = "/data//agent/./tmp/../user";
    EXPECT_EQ(getPublicDir(messy), fs::path("/data/agent/user/public"));
    EXPECT_EQ(getPrivateDir(messy), fs::path("/data/agent/user/private"));
    EXPECT_EQ(getLogsDir(messy), fs::path("/data/agent/user/public/Logs"));
    EXPECT_EQ(getConfigDir(messy), fs::path("/data/agent/user/config"));
    EXPECT_EQ(getSystemLogsDir(messy), fs::path("/data/agent/user/public/Logs"));
    // Two of the ".." cancel a and b; the third has nothing left to cancel and stays.
    EXPECT_EQ(toNormalForm("a/b/../../.."), fs::path(".."));
}

TEST(AgentDirectories, LockNameEscape)
{
    const struct {
        std::string name;
        std::string escaped;
    } cases[] = {
        {"ZL.ABAP.Watcher_FOOTPRINTS_PRD", "ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD"},
        {"", "_"},
        {"\xC3\x84", "_c3_84"}, // Ä
        {"a/b", "a_2fb"},
        {"a\\b", "a_5cb"},
        {"a b", "a_20b"},
        {"a_b", "a_5fb"},
        {"..", ".."},
        {"AZaz09-.", "AZaz09-."},
        {std::string("\x00\x7f\xff", 3), "_00_7f_ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeLockName(c.name), c.escaped) << c.name;
    // The underscore is escaped too, giving "P_5f1" and "P_2f1"; two names must never share a lock
    // file.
    EXPECT_NE(escapeLockName("P_1"), escapeLockName("P/1"));
}

TEST(AgentDirectories, LockFilePathCreatesTheFolderAndAnEmptyFile)
{
    const zl::abap::testing::TempDir dir;
    const fs::path userData = dir.path() / "x" / ".." / "user";
    const fs::path expected = dir.path() / "user/private/locks/watcher/_.lock";
    EXPECT_EQ(lockFilePathUnder(userData, "watcher", ""), expected);
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(fs::file_size(expected), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &info), 0);
    // The mask drops the file type but keeps the set-group-ID bit, through which new files take
    // the folder's group.
    EXPECT_EQ(info.st_mode & 07777, 02770);

    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before the second call, which must not truncate them.
    std::ofstream(expected) << "4711\n";
    EXPECT_EQ(lockFilePathUnder(userData, "watcher", ""), expected);
    EXPECT_EQ(fs::file_size(expected), 5u);
}

TEST(AgentDirectories, LockFilePathFailsWhenTheFolderCannotBeCreated)
{
    const zl::abap::testing::TempDir dir;
    // A regular file named private blocks the folder of that name.
    std::ofstream(dir.path() / "private") << "a file where a folder belongs";
    EXPECT_THROW(lockFilePathUnder(dir.path(), "interprocess", "X"), fs::filesystem_error);
}
