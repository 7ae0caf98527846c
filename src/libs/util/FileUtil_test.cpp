/*
 * Checks tree deletion, name lookup and the exact error texts against real files in a temporary
 * directory. The read-only case runs in a forked child that gives up root rights and reports back
 * through its exit code, because permissions would not hold root back. The layout tests set the
 * last error or errno themselves and then call the throwing function directly.
 */
#include "AgentExceptions.h"
#include "FileUtil.h"
#include "util/testing/TempDirFixture.h"
#include "TextConversion.h"
#include "win/Win32Error.h"

#include <cerrno>
#include <sys/wait.h>

using namespace zl::abap::util;
using zl::abap::util::test::TempDirFixture;
struct FileUtilFiles : TempDirFixture {};
namespace fs = std::filesystem;

namespace {

_bstr_t bstr(const fs::path& p) { return toBstr(p.string()); }

// Builds a tree with a read-only directory, read-only files, nested empty
// directories and a link to a directory outside the tree, then deletes it.
void buildAndDeleteTree(const fs::path& tree, const fs::path& outside)
{
    // Content is created before the permissions are dropped: without owner_write an ordinary
    // account could not add entries to "locked" or "inner".
    fs::create_directories(tree / "a/b/c");
    fs::create_directories(tree / "empty1/empty2");
    TempDirFixture::touch(tree / "a/file.db");
    TempDirFixture::touch(tree / "a/b/readonly.txt");
    fs::permissions(tree / "a/b/readonly.txt", fs::perms::owner_read);
    fs::create_directories(tree / "locked/inner");
    TempDirFixture::touch(tree / "locked/inner/data");
    fs::permissions(tree / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // The link leads to a folder that must survive; following it during deletion would remove the
    // file "precious" there.
    fs::create_directory_symlink(outside, tree / "link");
    deleteDirectoryTree(bstr(tree));
}

} // namespace

TEST_F(FileUtilFiles, DeleteDirectoryTreeEmptiesReadOnlyDirectoriesAndKeepsLinkTargets)
{
    const fs::path tree = root / "tree";
    // The child may run under another user id and creates both folders itself, so root must be
    // writable for everyone.
    const fs::path outside = root / "outside";
    // Run as an ordinary account: root may delete below read-only directories anyway.
    fs::permissions(root, fs::perms::all);
    // Changing the user id cannot be undone by an ordinary account, so it happens in a child and
    // the test process keeps its rights.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit on each path, which skips destructors and exit handlers that
    // belong to the parent's copy of the test.
    if (child == 0) {
        int status = 0;
        try {
            // The group goes first: once setuid has dropped root, setgid would be refused. When
            // the tests already run as an ordinary user, neither call is made.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            fs::create_directories(outside);
            touch(outside / "precious");
            buildAndDeleteTree(tree, outside);
            // symlink_status looks at the path itself without following it. A leftover tree gives
            // 1; otherwise a surviving "precious" gives 0 and a lost one 4.
            status = fs::exists(fs::symlink_status(tree)) ? 1 : fs::exists(outside / "precious") ? 0 : 4;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: tree left, 2: threw, 3: no account switch, 4: link target deleted";
}

TEST_F(FileUtilFiles, DeleteDirectoryTreeOfALinkRemovesTheLinkAndLeavesItsTarget)
{
    const fs::path target = root / "target";
    fs::create_directories(target / "sub");
    touch(target / "precious");
    touch(target / "sub" / "inner");
    const fs::path link = root / "link";
    fs::create_directory_symlink(target, link);

    deleteDirectoryTree(bstr(link));

    // A plain exists(link) would follow the link and also be false for a leftover link whose
    // target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target / "precious"));
    EXPECT_TRUE(fs::exists(target / "sub" / "inner"));
}

// A missing directory has no attributes and cannot be listed, so the error comes from the final
// RemoveDirectoryW.
TEST_F(FileUtilFiles, DeleteDirectoryTreeOfMissingDirectory)
{
    const fs::path missing = root / "missing";
    try {
        deleteDirectoryTree(bstr(missing));
        FAIL() << "expected FileUtilException";
    } catch (const FileUtilException& e) {
        // The line break before "  Path:" belongs to the system's message text, which is passed on
        // untrimmed.
        EXPECT_EQ(std::string(e.what()),
                  "Error while attempting to delete a file or directory:  "
                  "The system cannot find the file specified.\r\n  Path: " + missing.string());
        EXPECT_TRUE(std::string_view(e.location().file_name()).ends_with("FileUtil.cpp"));
    }
}

TEST(FileUtil, CopyErrorLayout)
{
    // Stands in for a failed copy: throwCopyError reads this code back through GetLastError.
    SetLastError(ERROR_ACCESS_DENIED);
    try {
        throwCopyError(L"/from/a.db", L"/to/b.db");
        FAIL() << "expected FileUtilException";
    } catch (const FileUtilException& e) {
        EXPECT_STREQ(e.getMessage(), L"Error while attempting to copy a file or directory:  Access is denied.\r\n"
                                     L"  FromPath: /from/a.db  ToPath: /to/b.db");
    }
}

TEST(FileUtil, ErrnoExceptionLayout)
{
    // ENOENT is 2 on Linux, hence "Errno=2" in the expected text.
    errno = ENOENT;
    try {
        throwf_Exception(L"cannot open tables.db");
        FAIL() << "expected FileUtilException";
    } catch (const FileUtilException& e) {
        EXPECT_STREQ(e.getMessage(), L"(#open files: 0) Errno=2  Error: No such file or directory - cannot open tables.db");
        EXPECT_TRUE(std::string_view(e.location().file_name()).ends_with("FileUtil.cpp"));
    }
}

TEST_F(FileUtilFiles, FileLookupIgnoresCaseAndSkipsDirectories)
{
    touch(root / "FOOTPRINTS.DB");
    fs::create_directory(root / "tables.db");
    const _bstr_t dir = bstr(root);

    EXPECT_TRUE(fileExistsInDirectory(dir, L"footprints.db"));
    // The lookup returns the spelling on disk, which is the one that opens the file.
    EXPECT_EQ(findFileInDirectory(dir, L"footprints.db"), _bstr_t(L"FOOTPRINTS.DB"));
    EXPECT_FALSE(fileExistsInDirectory(dir, L"tables.db")) << "a directory of that name";
    // "footprints.d" has 12 characters and "FOOTPRINTS.DB" 13, so a mere prefix does not match.
    EXPECT_FALSE(fileExistsInDirectory(dir, L"footprints.d")) << "lengths must match";
    EXPECT_FALSE(fileExistsInDirectory(bstr(root / "missing"), L"footprints.db"));
}
