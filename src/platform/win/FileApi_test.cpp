/*
 * Runs the file calls on real entries and compares the results and last errors with what
 * std::filesystem set up or sees afterwards. The TempDir fixture makes a directory before each
 * test and removes it afterwards, so no test depends on entries of another. The listing helper
 * walks one find handle from the first entry to its close.
 */
#include "FileApi.h"

#include "Win32Error.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct TempDir : ::testing::Test {
    // The process id keeps test programs that run at the same time out of each other's directory.
    fs::path root = fs::temp_directory_path() / ("zl-fileapi-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(root); }
    void TearDown() override
    {
        std::error_code ec;
        // A failed assertion can leave "ro" without write permission, so the owner's rights are
        // added back before the removal. The error code absorbs the failure in tests that never
        // create "ro".
        fs::permissions(root / "ro", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root);
    }
    std::wstring w(const fs::path& p) const { return p.wstring(); }
    void touch(const fs::path& p) const { std::ofstream(p) << "x"; }
};

std::map<std::wstring, DWORD> listing(const std::wstring& dir)
{
    // Keyed by name, since the order in which a directory yields its entries is not fixed.
    std::map<std::wstring, DWORD> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"/*").c_str(), &data);
    EXPECT_NE(find, INVALID_HANDLE_VALUE);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do
        entries[data.cFileName] = data.dwFileAttributes;
    while (FindNextFileW(find, &data));
    // FALSE alone could also mean a failed read; this code shows that the loop reached the end. It
    // is checked before FindClose can touch the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    return entries;
}
} // namespace

TEST_F(TempDir, ListingReportsWindowsAttributes)
{
    touch(root / "file");
    touch(root / "readonly");
    // Leaves mode 0400, without the owner's write permission that READONLY is derived from.
    fs::permissions(root / "readonly", fs::perms::owner_read);
    fs::create_directory(root / "dir");
    fs::create_directory_symlink(root / "dir", root / "linkToDir");
    fs::create_symlink(root / "file", root / "linkToFile");

    const auto entries = listing(w(root));
    // Two files, one directory and two links make five; the directory's own two entries make
    // seven.
    EXPECT_EQ(entries.size(), 7u) << "with . and ..";
    EXPECT_EQ(entries.at(L"file"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(entries.at(L"readonly"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(entries.at(L"dir"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries.at(L"linkToDir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(entries.at(L"linkToFile"), FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(entries.contains(L"."));
}

TEST_F(TempDir, FailuresSetTheWin32LastError)
{
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(w(root / "missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The pattern is refused before any directory is opened, hence a different code from the
    // missing directory above.
    EXPECT_EQ(FindFirstFileW(w(root / "*.db").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_FALSE(DeleteFileW(w(root / "missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    fs::create_directory(root / "dir");
    touch(root / "dir/file");
    EXPECT_FALSE(DeleteFileW(w(root / "dir").c_str()));
    // DeleteFileW reports a directory as EISDIR, which is expected to arrive as this code.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RemoveDirectoryW(w(root / "dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(GetFileAttributesW(w(root / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TempDir, DeletingALinkKeepsItsTarget)
{
    fs::create_directory(root / "dir");
    touch(root / "dir/kept");
    fs::create_directory_symlink(root / "dir", root / "link");
    EXPECT_TRUE(DeleteFileW(w(root / "link").c_str()));
    // symlink_status looks at the link itself; following it would say nothing about whether the
    // link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_TRUE(fs::exists(root / "dir/kept"));
}

TEST_F(TempDir, ReadOnlyAttributeFollowsOwnerWritePermission)
{
    fs::create_directory(root / "ro");
    // The DIRECTORY bit is passed along as a caller would who changes queried attributes; it has
    // no effect on the mode.
    ASSERT_TRUE(SetFileAttributesW(w(root / "ro").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    // This is mode 0555: all three write permissions are gone, read and execute are kept. It
    // presumes a umask that grants those two to group and others.
    EXPECT_EQ(fs::status(root / "ro").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(GetFileAttributesW(w(root / "ro").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetFileAttributesW(w(root / "ro").c_str(), FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(w(root / "ro").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}
