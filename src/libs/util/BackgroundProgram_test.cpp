/*
 * Drives BackgroundProgram with short shell scripts: its constructor returns once a line with the
 * ready text has appeared and throws if the program ends first. Afterwards the tests read the
 * output, stop the program or look at its status.
 */
#include "util/testing/BackgroundProgram.h"

#include <gtest/gtest.h>

namespace zl::abap::testing {
namespace {

TEST(BackgroundProgram, WaitsForTheReadyLineAndStopsTheProgram)
{
    // exec puts sleep in the shell's own process, so the signal from stop() reaches it and no
    // sleep is left running.
    BackgroundProgram program("/bin/sh", {"-c", "echo starting; echo ready port=42; exec sleep 600"},
                              "ready ");
    EXPECT_EQ(program.readyLine(), "ready port=42");
    EXPECT_EQ(::kill(program.pid(), 0), 0);
    // Death by a signal is reported as a shell does, 128 plus its number: SIGTERM is 15, so 143.
    // Stopping again gives the same status.
    EXPECT_EQ(program.stop(), 128 + SIGTERM);
    EXPECT_EQ(program.output(), "starting\nready port=42\n");
    EXPECT_EQ(program.stop(), 128 + SIGTERM);
}

TEST(BackgroundProgram, ProgramThatEndsBeforeItIsReadyThrowsWithItsErrorOutput)
{
    try {
        BackgroundProgram program("/bin/sh", {"-c", "echo working; echo 'no port' >&2; exit 3"}, "ready ");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message has the program's base name, its exit status and its error output; the word
        // working went to standard output and is absent.
        EXPECT_STREQ(e.what(), "sh ended (3) before it was ready: no port\n");
    }
}

TEST(BackgroundProgram, ReadyTextMayFollowALinePrefixAndTheStopSignalIsChosen)
{
    // The first line holds ready but not the awaited text, so it must be passed over.
    BackgroundProgram program("/bin/sh", {"-c", "echo 'ready soon'; echo '[12:00] [info] polling'; exec sleep 600"},
                              "] polling");
    EXPECT_EQ(program.readyLine(), "[12:00] [info] polling");
    EXPECT_EQ(program.stop(SIGINT), 128 + SIGINT);
}

TEST(BackgroundProgram, OutputReadWhileTheProgramWritesIsNeverCutShort)
{
    // The program shares the file's offset with us: a read must not depend on it.
    constexpr int kLines = 100000;
    BackgroundProgram program("/bin/sh",
                              {"-c", "echo ready; i=0; while [ $i -lt " + std::to_string(kLines) +
                                         " ]; do echo \"line $i\"; i=$((i+1)); done; exec sleep 600"},
                              "ready");
    std::size_t previous = 0;
    for (int reads = 0;; ++reads) {
        const std::string text = program.output();
        ASSERT_GE(text.size(), previous) << "read " << reads << " lost what an earlier one saw";
        previous = text.size();
        if (text.ends_with("line " + std::to_string(kLines - 1) + "\n"))
            break;
        ASSERT_LT(reads, 1000000) << "the program did not finish writing";
    }
}

TEST(BackgroundProgram, EnvironmentReachesTheProgram)
{
    BackgroundProgram program("/bin/sh", {"-c", "echo \"ready $ZL_TEST_VALUE\"; exec sleep 600"}, "ready",
                              {{"ZL_TEST_VALUE", "a b"}});
    EXPECT_EQ(program.readyLine(), "ready a b");
}

} // namespace
} // namespace zl::abap::testing
