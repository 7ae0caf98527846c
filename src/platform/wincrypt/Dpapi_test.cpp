/*
 * Exercises protecting and unprotecting against a key file in a fresh temporary folder, chosen
 * through ZL_MACHINE_KEY. The fixture sets that variable for the whole process, so forked children
 * inherit the same key path. Its protect and unprotect helpers share one wrapper that returns the
 * Win32 code and copies the result out. Child processes are used where a test needs another
 * account or real concurrency, and they report back through exit codes and files.
 */
#include "wincrypt/Dpapi.h"
#include "win/Win32Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <grp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zl::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

class DpapiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zl-dpapi-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp has replaced the X's in `pattern` with the actual name. The "keys" folder is
        // left out on purpose, so the first protect has to create it.
        dir = pattern;
        keyFile = dir / "keys" / "machine.key";
        ::setenv("ZL_MACHINE_KEY", keyFile.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZL_MACHINE_KEY");
        fs::remove_all(dir);
    }

    static DWORD protect(const Bytes& data, Bytes& out, DWORD flags = CRYPTPROTECT_LOCAL_MACHINE)
    {
        return call(&CryptProtectData, data, out, flags);
    }
    static DWORD unprotect(const Bytes& data, Bytes& out)
    {
        return call(&CryptUnprotectData, data, out, CRYPTPROTECT_LOCAL_MACHINE);
    }

    fs::path dir;
    fs::path keyFile;

private:
    // The two functions differ only in the type of the description, const wchar_t* against
    // wchar_t**, and null fits both.
    template <typename Description>
    static DWORD call(BOOL (*fn)(const DATA_BLOB*, Description, const DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*),
                      const Bytes& data, Bytes& out, DWORD flags)
    {
        DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<unsigned char*>(data.data())};
        DATA_BLOB result;
        // Cleared first so that a code left by an earlier call cannot pass for this one's; a
        // failure that sets no code is caught below.
        SetLastError(ERROR_SUCCESS);
        if (!fn(&in, nullptr, nullptr, nullptr, nullptr, flags, &result)) {
            const DWORD code = GetLastError();
            EXPECT_NE(code, ERROR_SUCCESS);
            return code;
        }
        // `out` changes only after the call has succeeded, so a test may pass the same vector as
        // input and output.
        out.assign(result.pbData, result.pbData + result.cbData);
        LocalFree(result.pbData);
        return ERROR_SUCCESS;
    }
};

TEST_F(DpapiFixture, RoundTripsAndCreatesTheKeyOnlyOnProtect)
{
    Bytes blob{'Z', 'L', 'D', 'P', 1};
    // With a valid magic and more than the 44 bytes of overhead, the blob passes the format checks
    // and unprotect gets as far as looking for the key file.
    blob.resize(60);
    EXPECT_EQ(unprotect(blob, blob), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(keyFile)) << "unprotect must never create a master key";

    for (const std::size_t size : {0u, 1u, 48u, 1000u}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i);
        ASSERT_EQ(protect(data, blob), ERROR_SUCCESS) << size;
        // The 44 bytes are header 16, nonce 12 and tag 16, so 48 bytes of data give 92 and empty
        // data gives 44.
        EXPECT_EQ(blob.size(), size + 44) << size;
        Bytes back;
        ASSERT_EQ(unprotect(blob, back), ERROR_SUCCESS) << size;
        EXPECT_EQ(back, data) << size;
    }
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(DpapiFixture, KeyFileTakesTheGroupOfItsFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another group";
    fs::create_directories(keyFile.parent_path());
    // The numeric id needs no entry in the group database.
    ASSERT_EQ(::chown(keyFile.parent_path().c_str(), 0, 4242), 0);
    Bytes blob;
    ASSERT_EQ(protect(Bytes{1, 2, 3}, blob), ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 4242u);
    EXPECT_EQ(info.st_mode & 0007, 0u) << "never world-readable";
}

// Unprotects `blob` in a child process running as `uid`:`gid` with no other
// groups, and returns the Win32 code the child got.
DWORD unprotectAs(uid_t uid, gid_t gid, const Bytes& blob)
{
    // The change of account happens in a child because a process that has given up root this way
    // cannot take it back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The user id goes last: once it has changed, the process may no longer set its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(255);
        DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<unsigned char*>(blob.data())};
        DATA_BLOB out;
        // An exit status carries 8 bits, so larger codes are capped at 254. That keeps 255 for a
        // failed account switch or a child that did not exit normally.
        if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out))
            ::_exit(0);
        ::_exit(static_cast<int>(std::min<DWORD>(GetLastError(), 254)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 255;
}

TEST_F(DpapiFixture, OnlyTheKeysGroupCanUnprotect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    constexpr gid_t kAgentGroup = 4243;
    constexpr uid_t kServiceUser = 4243;
    // mkdtemp creates the folder with mode 0700. Execute permission lets the other accounts walk
    // through it to the key.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(keyFile.parent_path());
    ASSERT_EQ(::chown(keyFile.parent_path().c_str(), 0, kAgentGroup), 0);
    // Outsiders may pass through this folder too, so it is the key file's own mode that stops
    // them.
    fs::permissions(keyFile.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_exec);
    Bytes blob;
    ASSERT_EQ(protect(Bytes{7, 7, 7}, blob), ERROR_SUCCESS);

    EXPECT_EQ(unprotectAs(kServiceUser, kAgentGroup, blob), ERROR_SUCCESS) << "member of the agent's group";
    // The user id is the same as in the line above, which leaves the group as the only difference.
    EXPECT_EQ(unprotectAs(kServiceUser, kAgentGroup + 1, blob), ERROR_ACCESS_DENIED) << "outsider";
}

TEST_F(DpapiFixture, DamagedOrForeignBlobsFail)
{
    const Bytes data{'s', 'e', 'c', 'r', 'e', 't'};
    Bytes blob;
    ASSERT_EQ(protect(data, blob), ERROR_SUCCESS);

    struct Case {
        const char* name;
        std::size_t offset;
    };
    // Six bytes of data make a 50-byte blob: nonce 16..27, ciphertext 28..33, tag 34..49. The key
    // id at 8..15 is not in the table because damage there is reported as NTE_BAD_KEY_STATE.
    const Case flips[] = {{"magic", 0}, {"version", 4}, {"nonce", 20}, {"ciphertext", 30}, {"tag", 6 + 40}};
    for (const auto& c : flips) {
        Bytes damaged = blob;
        damaged[c.offset] ^= 0x01;
        Bytes out;
        EXPECT_EQ(unprotect(damaged, out), ERROR_INVALID_DATA) << c.name;
    }
    Bytes out;
    // At 49 bytes the blob passes the length check, and the shifted tag makes GCM fail. The next
    // line is one byte under the 44-byte minimum and fails earlier.
    EXPECT_EQ(unprotect(Bytes(blob.begin(), blob.end() - 1), out), ERROR_INVALID_DATA) << "truncated";
    EXPECT_EQ(unprotect(Bytes(blob.begin(), blob.begin() + 43), out), ERROR_INVALID_DATA) << "shorter than a header";

    // Another machine: another master key.
    ::setenv("ZL_MACHINE_KEY", (dir / "other.key").c_str(), 1);
    Bytes unused;
    // Creates the second key. Without it, the unprotect below would report a missing file and not
    // a foreign key.
    ASSERT_EQ(protect(data, unused), ERROR_SUCCESS);
    EXPECT_EQ(unprotect(blob, out), NTE_BAD_KEY_STATE);
}

TEST_F(DpapiFixture, RefusesAMalformedKeyFileAndUserScope)
{
    fs::create_directories(keyFile.parent_path());
    std::ofstream(keyFile) << "short";
    Bytes out;
    // Five bytes are not a key, and protect reports that instead of overwriting the file.
    EXPECT_EQ(protect(Bytes{1}, out), ERROR_INVALID_DATA);
    // The flags are checked before the key file is opened, so the malformed key does not affect
    // this result.
    EXPECT_EQ(protect(Bytes{1}, out, CRYPTPROTECT_UI_FORBIDDEN), ERROR_INVALID_PARAMETER);
}

TEST_F(DpapiFixture, ConcurrentFirstProtectsAgreeOnOneKey)
{
    constexpr int kChildren = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never runs the fixture's TearDown, which would
        // delete the folder its siblings are using.
        if (pid == 0) {
            Bytes blob;
            const Bytes data{static_cast<unsigned char>(i)};
            if (protect(data, blob) != ERROR_SUCCESS)
                ::_exit(2);
            // The temporary stream closes at the end of the statement, which writes the data out;
            // _exit would not flush it.
            std::ofstream(dir / std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        std::ifstream file(dir / std::to_string(i), std::ios::binary);
        const Bytes blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Bytes out;
        // A child that had sealed with its own losing key would show up here as NTE_BAD_KEY_STATE.
        ASSERT_EQ(unprotect(blob, out), ERROR_SUCCESS) << i;
        EXPECT_EQ(out, Bytes{static_cast<unsigned char>(i)});
    }
    // Leftovers would be named "machine.key." plus six characters.
    for (const auto& entry : fs::directory_iterator(keyFile.parent_path()))
        EXPECT_EQ(entry.path().filename(), "machine.key") << "no temporary file left behind";
}

// Only builds paths, so none of these locations has to exist. The override wins first, then
// PROGRAMDATA, then /var/lib.
TEST(MachineKeyPath, FromTheEnvironment)
{
    ::setenv("ZL_MACHINE_KEY", "/etc/zl/mk", 1);
    EXPECT_EQ(machineKeyPath(), "/etc/zl/mk");
    ::unsetenv("ZL_MACHINE_KEY");
    ::setenv("PROGRAMDATA", "/srv/pd", 1);
    EXPECT_EQ(machineKeyPath(), "/srv/pd/Corvanta/Zephlane/machine.key");
    ::unsetenv("PROGRAMDATA");
    EXPECT_EQ(machineKeyPath(), "/var/lib/Corvanta/Zephlane/machine.key");
}

} // namespace
} // namespace zl::platform
