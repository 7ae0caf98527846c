/*
 * Tests derive from the fixture and work below root, which is set before each test body and named
 * after the test and the process id, so parallel processes do not collide.
 */
#pragma once
// Test fixture: a fresh temporary directory, removed (permissions restored) afterwards.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace zl::abap::util::test {

struct TempDir : ::testing::Test {
    std::filesystem::path root;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("zl-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Each directory gets its permissions back before the iterator descends into it; otherwise
        // a locked one could not be emptied. Symlinks are left out because permissions() would
        // change their target.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    static void touch(const std::filesystem::path& p, const std::string& content = "x")
    {
        std::ofstream(p) << content;
    }
};

} // namespace zl::abap::util::test
