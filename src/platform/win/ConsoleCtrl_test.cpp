/*
 * Checks how SIGHUP reaches the console handlers, in which order they are asked, and what becomes
 * of the signal once they are gone. Each scenario forks, so the handlers, the signal disposition
 * and the counters below start fresh in the child, and a fatal signal ends just that child. The
 * lambda returns 0 or the number of the failed check, which the parent compares as an exit status.
 */
#include "ConsoleCtrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <semaphore>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The handlers are process-wide: each case runs in a child of its own and
// reports through its exit status (0 when every check held).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is mapped above 128, as shells do: SIGHUP (1) gives 129, which no check
    // number below can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts at zero, so acquire blocks until takesIt has run.
std::binary_semaphore called{0};
// 99 is none of the CTRL_ events, so a handler that never ran cannot look like a log-off.
std::atomic<DWORD> lastEvent{99};
std::atomic<bool> onOtherThread{false};
std::thread::id mainThread;
std::atomic<int> order{0};
std::atomic<int> newestAt{0};
std::atomic<int> oldestAt{0};

BOOL takesIt(DWORD event)
{
    lastEvent = event;
    onOtherThread = std::this_thread::get_id() != mainThread;
    // Both handlers draw from one counter, so their values show who ran first.
    oldestAt = ++order;
    // Released last, so the waiting thread sees all the stores above.
    called.release();
    return TRUE;
}

BOOL declines(DWORD)
{
    newestAt = ++order;
    return FALSE;
}

TEST(ConsoleCtrl, HangUpIsTheLogOffEventOnTheHandlerThreadNewestHandlerFirst)
{
    EXPECT_EQ(inChild([] {
                  mainThread = std::this_thread::get_id();
                  if (!SetConsoleCtrlHandler(&takesIt, TRUE) || !SetConsoleCtrlHandler(&declines, TRUE))
                      return 1;
                  ::kill(::getpid(), SIGHUP);
                  called.acquire();
                  if (lastEvent != CTRL_LOGOFF_EVENT || !onOtherThread)
                      return 2;
                  // takesIt was added first and is asked last: declines draws 1, takesIt draws 2.
                  if (newestAt != 1 || oldestAt != 2)
                      return 3;
                  return 0;
              }),
              0);
}

TEST(ConsoleCtrl, AnEventNobodyTakesEndsTheProcessAsTheSignalWould)
{
    EXPECT_EQ(inChild([] {
                  SetConsoleCtrlHandler(&declines, TRUE);
                  ::kill(::getpid(), SIGHUP);
                  ::pause();
                  // A return of 0 would mean the process outlived the signal, which the expected
                  // 128 + SIGHUP rejects.
                  return 0;
              }),
              128 + SIGHUP);
}

TEST(ConsoleCtrl, RemovingTheLastHandlerGivesTheSignalBack)
{
    EXPECT_EQ(inChild([] {
                  ::signal(SIGHUP, SIG_IGN);
                  SetConsoleCtrlHandler(&takesIt, TRUE);
                  if (SetConsoleCtrlHandler(&declines, FALSE))
                      return 1; // never added
                  if (!SetConsoleCtrlHandler(&takesIt, FALSE))
                      return 2;
                  struct sigaction now{};
                  ::sigaction(SIGHUP, nullptr, &now);
                  if (now.sa_handler != SIG_IGN)
                      return 3;
                  // Ignored at start stays ignored while a handler is in place.
                  SetConsoleCtrlHandler(&takesIt, TRUE);
                  ::kill(::getpid(), SIGHUP);
                  ::sigaction(SIGHUP, nullptr, &now);
                  return now.sa_handler == SIG_IGN && SetConsoleCtrlHandler(&takesIt, FALSE) ? 0 : 4;
              }),
              0);

    EXPECT_EQ(inChild([] {
                  SetConsoleCtrlHandler(&takesIt, TRUE);
                  SetConsoleCtrlHandler(&takesIt, FALSE);
                  ::kill(::getpid(), SIGHUP); // the default action again
                  ::pause();
                  return 0;
              }),
              128 + SIGHUP);
}

} // namespace
