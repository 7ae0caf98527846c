#include "util/SiblingTemporaryFile.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace zl::abap::util {
namespace {

namespace fs = std::filesystem;

struct Failure : std::runtime_error {
    Failure(SiblingTemporaryFile::Step step, int error, fs::path temporary)
        : std::runtime_error("failed"), step(step), error(error), temporary(std::move(temporary))
    {
    }
    SiblingTemporaryFile::Step step;
    int error;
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
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        file.writeAndSync("new text");
        EXPECT_EQ(contents(target), "old");
        file.close();
        file.renameOverTarget();
    }
    EXPECT_EQ(contents(target), "new text");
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

TEST(SiblingTemporaryFile, AHandlerThatReturnsIsAnError)
{
    zl::abap::testing::TempDir folder;
    EXPECT_THROW(SiblingTemporaryFile(folder.path() / "missing" / "doc.json",
                                      [](SiblingTemporaryFile::Step, int, const fs::path&) {}),
                 std::logic_error);
}

} // namespace
} // namespace zl::abap::util
