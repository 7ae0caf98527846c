/*
 * Takes the temporary file through its life in a real folder: creation beside the target, write
 * and sync, rename, removal by the destructor, and the clean-up after killed writers. Most tests
 * pass throwFailure as the handler, so a failing step arrives as a Failure whose fields can be
 * compared. What is left in the folder then shows whether a file was forgotten or wrongly removed.
 * Killed and still working writers are real child processes, because the lock that marks a file as
 * in use ends with the process that holds it.
 */
#include "util/SiblingTemporaryFile.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace zl::abap::util {
namespace {

namespace fs = std::filesystem;

// Carries the handler's three arguments unchanged, so that a test compares values instead of
// parsing a message.
struct Failure : std::runtime_error {
    Failure(SiblingTemporaryFile::Step step, int error, fs::path temporary)
        : std::runtime_error("failed"), step(step), error(error), temporary(std::move(temporary))
    {
    }
    SiblingTemporaryFile::Step step;
    int error;
    // A copy, because the handler's reference may point into an object that stack unwinding
    // destroys before the catch block runs.
    fs::path temporary;
};

void throwFailure(SiblingTemporaryFile::Step step, int error, const fs::path& temporary)
{
    throw Failure(step, error, temporary);
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts names that start with a dot too, since directory_iterator skips only "." and "..": a
// forgotten ".doc.json.XXXXXX" beside the target would give 2 instead of 1.
std::size_t entries(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SiblingTemporaryFile, ReplacesTheTargetWithAPrivateFileAndLeavesNothingElse)
{
    zl::abap::testing::TempDir folder;
    const fs::path target = folder.path() / "doc.json";
    std::ofstream(target) << "old";
    {
        SiblingTemporaryFile file(target, throwFailure);
        EXPECT_EQ(file.path().parent_path(), folder.path());
        EXPECT_TRUE(file.path().filename().string().starts_with(".doc.json."));
        struct stat status {};
        ASSERT_EQ(::fstat(file.fd(), &status), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        file.writeAndSync("new text");
        // The new text is already synced here, but only in the sibling; readers of the target see
        // the old text until the rename.
        EXPECT_EQ(contents(target), "old");
        file.close();
        file.renameOverTarget();
    }
    EXPECT_EQ(contents(target), "new text");
    // One entry means the temporary name is gone and the destructor did not remove the renamed
    // file.
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(SiblingTemporaryFile, AFileNotRenamedIsRemovedAndTheTargetKept)
{
    zl::abap::testing::TempDir folder;
    const fs::path target = folder.path() / "doc.json";
    std::ofstream(target) << "old";
    {
        SiblingTemporaryFile file(target, throwFailure);
        file.writeAndSync("half");
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(SiblingTemporaryFile, FailuresNameTheirStepAndError)
{
    zl::abap::testing::TempDir folder;
    try {
        SiblingTemporaryFile file(folder.path() / "missing" / "doc.json", throwFailure);
        FAIL() << "created in a missing folder";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.step, SiblingTemporaryFile::Step::Create);
        EXPECT_EQ(failure.error, ENOENT);
        EXPECT_TRUE(failure.temporary.empty());
    }
    // A directory in the target's place cannot be replaced by a file.
    fs::create_directory(folder.path() / "taken");
    // The file is created beside "taken", not in it, so creating and writing succeed and only the
    // rename meets the directory.
    SiblingTemporaryFile file(folder.path() / "taken", throwFailure);
    file.writeAndSync("text");
    try {
        file.renameOverTarget();
        FAIL() << "renamed over a directory";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.step, SiblingTemporaryFile::Step::Rename);
        EXPECT_EQ(failure.error, EISDIR);
        EXPECT_EQ(failure.temporary, file.path());
    }
}

std::set<std::string> names(const fs::path& folder)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// A writer killed between writing and renaming leaves its file; the next
// writer's clean-up removes it, and nothing that is not such a leftover.
TEST(SiblingTemporaryFile, LeftoversOfKilledWritersAreRemovedAndNothingElse)
{
    using zl::abap::testing::ForkedChild;
    zl::abap::testing::TempDir folder;
    const fs::path target = folder.path() / "doc.json";
    std::ofstream(target) << "old";

    // A real writer, killed with its file written and not renamed.
    fs::path killedFile;
    {
        // Made before the fork so that both processes share it: the child sends the random file
        // name, which the parent cannot predict.
        int paths[2];
        ASSERT_EQ(::pipe(paths), 0);
        ForkedChild killed([&](const ForkedChild::Side& side) {
            SiblingTemporaryFile file(target, throwFailure);
            file.writeAndSync("secret");
            const std::string name = file.path().filename().string();
            if (::write(paths[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
                return 2;
            side.signalReady();
            // Blocks with the file still open and not renamed, so that the kill arrives before the
            // destructor could remove it.
            side.waitForRelease();
            return 0;
        });
        ASSERT_TRUE(killed.waitReady());
        char name[64] = {};
        // Reading one byte less than the buffer holds keeps the final zero, so the bytes form a
        // terminated string.
        ASSERT_GT(::read(paths[0], name, sizeof name - 1), 0);
        ::close(paths[0]);
        ::close(paths[1]);
        // SIGKILL runs no destructor, so the file stays, while the kernel drops the lock on it.
        killed.kill(SIGKILL);
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
        killedFile = folder.path() / name;
    }
    // Without this check the later test for its absence would also pass if the file had never been
    // there.
    ASSERT_TRUE(fs::exists(killedFile));

    // A writer still at work: its file is held.
    ForkedChild working([&](const ForkedChild::Side& side) {
        SiblingTemporaryFile file(target, throwFailure);
        file.writeAndSync("half");
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(working.waitReady());
    // This child does not report its file's name, so a listing taken before the files below are
    // added stands for it.
    const std::set<std::string> workingNames = names(folder.path());

    enum Kind { File, Folder, Link };
    // The kept rows each miss one condition: "bak" is too short, "Ab12Cde" is one character too
    // long, "Ab-2Cd" has a hyphen, the next two have another target name or no leading dot, and
    // the last two have a fitting name but are no regular files.
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".doc.json.Ab12Cd", File, true},  // left by a writer that died before its lock
        {".doc.json.bak", File, false},     {".doc.json.Ab12Cde", File, false}, {".doc.json.Ab-2Cd", File, false},
        {".other.json.Ab12Cd", File, false}, {"doc.json.Ab12Cd", File, false},  {".doc.json.Fo1der", Folder, false},
        {".doc.json.L1nkAb", Link, false},
    };
    for (const auto& c : cases) {
        const fs::path path = folder.path() / c.name;
        if (c.kind == File)
            std::ofstream(path) << "x";
        else if (c.kind == Folder)
            fs::create_directory(path);
        else
            fs::create_symlink(target, path);
    }

    SiblingTemporaryFile::removeLeftovers(target);

    EXPECT_FALSE(fs::exists(killedFile));
    // symlink_status looks at the link itself, so the link row does not depend on what the link
    // points to.
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder.path() / c.name)), !c.removed) << c.name;
    EXPECT_EQ(contents(target), "old");
    // The working writer's file is still there, and it can finish.
    for (const auto& name : workingNames) {
        if (folder.path() / name != killedFile) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.path() / name))) << name;
        }
    }
    working.release();
    EXPECT_EQ(working.wait(), 0);
}

TEST(SiblingTemporaryFile, AHandlerThatReturnsIsAnError)
{
    zl::abap::testing::TempDir folder;
    // Creation fails in the missing folder and the handler returns instead of throwing, so the
    // constructor has to throw by itself; otherwise the caller would get an object without a file.
    EXPECT_THROW(SiblingTemporaryFile(folder.path() / "missing" / "doc.json",
                                      [](SiblingTemporaryFile::Step, int, const fs::path&) {}),
                 std::logic_error);
}

} // namespace
} // namespace zl::abap::util
