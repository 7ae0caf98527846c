/*
 * Looks for the test's own process, the one entry sure to exist while it runs, then reads its
 * memory.
 */
#include "Processes.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zl::platform;

TEST(Processes, ListsThisProcessWithItsMemory)
{
    const auto processes = listProcesses();
    ASSERT_TRUE(processes);
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](const ProcessEntry& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, processes->end());
    // The kernel's cut leaves "platform_win_te" of the 18 characters, so the test depends on the
    // executable's name.
    EXPECT_EQ(self->name, std::string("platform_win_tests").substr(0, 15));

    const auto memory = readProcessMemory(::getpid());
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->workingSetBytes, 0u);
    EXPECT_GE(memory->peakWorkingSetBytes, memory->workingSetBytes);
}
