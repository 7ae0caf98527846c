/*
 * SetUp creates the directory and copies its path to `root`, which is empty until then; TearDown
 * resets the optional, and that removes the directory.
 */
#pragma once
// Test fixture: a fresh temporary directory per test, removed afterwards.
#include "util/testing/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace zl::abap::util::test {

struct TempDirFixture : ::testing::Test {
    std::filesystem::path root;

    void SetUp() override
    {
        dir_.emplace();
        root = dir_->path();
    }
    void TearDown() override { dir_.reset(); }
    // Replaces the content of an existing file; missing parent folders are not created.
    static void touch(const std::filesystem::path& p, const std::string& content = "x")
    {
        std::ofstream(p) << content;
    }

private:
    std::optional<zl::abap::testing::TempDir> dir_;
};

} // namespace zl::abap::util::test
