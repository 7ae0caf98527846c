/*
 * Starts the agentctl binary inside a directory tree that belongs to one test. SetUp creates the
 * folders, environment() points the program at them through variables, and agentctl() runs it
 * there with the given arguments and input. The file helpers reach the same tree from the test's
 * side, to prepare a configuration or read one back.
 */
#pragma once
// Test support: the built agentctl run in a temporary machine: its own
// ProgramData, machine key file, working directory and an existing service
// account, so that no test creates a system account.
#include "util/testing/RunProgram.h"
#include "util/testing/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zl::abap::testing {

struct AgentCtlFixture : ::testing::Test {
    TempDir dir;
    // The order of the members matters: both paths are built from dir, which must be initialised
    // first.
    std::filesystem::path programData = dir.path() / "ProgramData";
    std::filesystem::path workDir = dir.path() / "work";

    void SetUp() override
    {
        std::filesystem::create_directories(programData);
        std::filesystem::create_directories(workDir);
    }

    std::map<std::string, std::string> environment() const
    {
        // The lookup returns null when the user id has no account entry, as can happen in
        // containers; root then stands in.
        const passwd* self = ::getpwuid(::geteuid());
        return {
            {"PROGRAMDATA", programData.string()},
            {"ZL_MACHINE_KEY", (dir.path() / "machine.key").string()},
            {"ZL_SERVICE_ACCOUNT", self != nullptr ? self->pw_name : "root"},
        };
    }

    ProgramRun agentctl(const std::vector<std::string>& args, const std::string& input = {}) const
    {
        return runProgram(ZL_AGENTCTL_PROGRAM, args, environment(), input, workDir);
    }

    std::filesystem::path appDataDir() const { return programData / "Corvanta" / "Zephlane" / "ABAP Agent"; }
    std::filesystem::path defaultConfig() const { return appDataDir() / "config" / "config.toml"; }

    void writeDefaultConfig(const std::string& text) const
    {
        // The folders may not exist yet, since a test can write a configuration without running
        // setup.
        std::filesystem::create_directories(defaultConfig().parent_path());
        std::ofstream(defaultConfig(), std::ios::binary) << text;
    }

    static std::string readFile(const std::filesystem::path& file)
    {
        // A file that cannot be opened gives an empty string, the same as an empty file.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace zl::abap::testing
