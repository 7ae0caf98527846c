/*
 * Checks the version lookup from file names alone, from the note in the running test program, and
 * for files that yield no version.
 */
#include "FileVersion.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zl::platform;

TEST(FileVersion, SharedObjectNames)
{
    // The rejected names each break one rule: no number part, an empty number, a fifth number, a
    // letter, a value above 65535, and nothing before ".so.".
    const struct {
        const char* name;
        std::optional<FileVersionWords> version;
    } cases[] = {
        {"libstdc++.so.6.0.30", FileVersionWords{6 << 16, 30 << 16}},
        {"libc.so.6", FileVersionWords{6 << 16, 0}},
        {"libfoo.so.1.2.3.4", FileVersionWords{1 << 16 | 2, 3 << 16 | 4}},
        {"libfoo.so", std::nullopt},
        {"libfoo.so.", std::nullopt},
        {"libfoo.so.1.2.3.4.5", std::nullopt},
        {"libfoo.so.1.x", std::nullopt},
        {"libfoo.so.70000", std::nullopt},
        {".so.1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionFromSharedObjectName(c.name), c.version) << c.name;
}

TEST(FileVersion, ReadsTheNoteOfOurProgram)
{
    // This link leads to the running executable, so the test relies on the build having embedded a
    // nonzero version note in it.
    const auto version = readFileVersion("/proc/self/exe");
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(version->has_value());
    EXPECT_NE(**version, FileVersionWords{});
}

TEST(FileVersion, FilesWithoutVersion)
{
    const auto path = std::filesystem::temp_directory_path() / ("zl-version-" + std::to_string(::getpid()));
    // A text file, and a truncated ELF header.
    for (const std::string& content : {std::string("plain text"), std::string("\x7f" "ELF\x02\x01", 6)}) {
        // The second content has six bytes, too few for an ELF header, so it must count as having
        // no version and not as a read error.
        std::ofstream(path, std::ios::binary) << content;
        const auto version = readFileVersion(path);
        ASSERT_TRUE(version.has_value());
        EXPECT_FALSE(version->has_value());
    }
    std::filesystem::remove(path);
    // The file is gone by now; a path that cannot be resolved is expected to give an empty
    // version, not an error.
    const auto missing = readFileVersion(path);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}
