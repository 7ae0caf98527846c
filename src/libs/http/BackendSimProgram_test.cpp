// The backend stand-in as the demo runs it: a program with a ready line.
#include "util/testing/BackgroundProgram.h"
#include "util/testing/RunProgram.h"
#include "util/testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zl::abap::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The adjacent literals are joined at compile time, so ZL_BINARY_DIR must be defined as a string
// literal.
const std::filesystem::path backendsim = ZL_BINARY_DIR "/src/platform/backendsim/backendsim";

// A file that cannot be opened gives empty text instead of an exception, so a missing file shows
// up as a failed expectation in the caller.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BackendSimProgram, ReadyLineFilesAndCleanStop)
{
    // Declared before the program, so the directory is destroyed after it and outlives the process
    // that writes there.
    TempDir dir;
    BackgroundProgram program(backendsim,
                              {"--cert-file", (dir.path() / "cert.pem").string(), "--token-file",
                               (dir.path() / "token").string(), "--customer", "globex"},
                              "backendsim ready ");
    EXPECT_THAT(program.readyLine(), ::testing::MatchesRegex("backendsim ready port=[0-9]+"));
    EXPECT_THAT(fileText(dir.path() / "cert.pem"), StartsWith("-----BEGIN CERTIFICATE-----"));
    const std::string token = fileText(dir.path() / "token");
    // Two dots mean three dot-separated parts; the content of the parts is not looked at.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(program.stop(), 0) << program.errorOutput();
}

TEST(BackendSimProgram, UsageAndRefusals)
{
    // The exit codes tell the outcomes apart: 0 for help, 2 for arguments that cannot be used as
    // given, 1 for a well-formed host that is refused.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "usage: backendsim", ""},
        {{"--port", "x1"}, 2, "", "--port needs a number, not 'x1'"},
        {{"--unknown", "1"}, 2, "", "unknown option: --unknown"},
        {{"--port"}, 2, "", "missing value: --port"},
        {{"--host", "0.0.0.0"}, 1, "", "loopback only"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(backendsim, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0];
        EXPECT_THAT(run.out, HasSubstr(c.out)) << c.args[0];
        EXPECT_THAT(run.err, HasSubstr(c.err)) << c.args[0];
    }
}

} // namespace
} // namespace zl::abap::testing
