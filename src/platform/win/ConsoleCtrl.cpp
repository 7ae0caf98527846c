#include "ConsoleCtrl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kHangUp = 'H';
constexpr char kQuit = 'Q';

// The signal handler only writes one byte here; the handler thread reads it.
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

void onHangUp(int)
{
    const int savedErrno = errno;
    const char byte = kHangUp;
    if (const int fd = wakeFd.load(); fd >= 0)
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

struct ConsoleHandlers {
    // Held by add and remove, across setting up and ending the thread.
    std::mutex setup;
    // Held only while the list is read or changed, so handlers may add and remove.
    std::mutex mutex;
    std::vector<PHANDLER_ROUTINE> handlers;
    int writeFd = -1;
    std::thread thread;
    struct sigaction previous{};
    bool ignoredAtStart = false;
};

// Never destroyed: a handler may still run while the process exits.
ConsoleHandlers& state()
{
    static auto* handlers = new ConsoleHandlers;
    return *handlers;
}

// Newest first; the default action when every handler declines. An event whose
// handlers were all removed after it arrived is dropped: the program is ending
// its handling anyway, and the hang-up must not cut that short.
void dispatch(DWORD event)
{
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard lock(state().mutex);
        handlers = state().handlers;
    }
    if (handlers.empty())
        return;
    for (auto each = handlers.rbegin(); each != handlers.rend(); ++each)
        if ((*each)(event))
            return;
    ::signal(SIGHUP, SIG_DFL);
    ::raise(SIGHUP);
}

// Owns the reading end of the pipe.
void handlerThread(int readFd)
{
    for (char byte = 0;;) {
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kQuit)
            break;
        dispatch(CTRL_LOGOFF_EVENT);
    }
    ::close(readFd);
}

bool install(ConsoleHandlers& s)
{
    struct sigaction current{};
    ::sigaction(SIGHUP, nullptr, &current);
    s.ignoredAtStart = current.sa_handler == SIG_IGN;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    s.writeFd = fds[1];
    wakeFd = fds[1];
    s.thread = std::thread(handlerThread, fds[0]);
    if (s.ignoredAtStart)
        return true;
    struct sigaction action{};
    action.sa_handler = &onHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGHUP, &action, &s.previous) == 0;
}

void uninstall(ConsoleHandlers& s)
{
    if (!s.ignoredAtStart)
        ::sigaction(SIGHUP, &s.previous, nullptr);
    wakeFd = -1;
    const char byte = kQuit;
    [[maybe_unused]] const auto written = ::write(s.writeFd, &byte, 1);
    if (s.thread.get_id() == std::this_thread::get_id())
        s.thread.detach(); // removed by a handler: the thread ends when it returns
    else
        s.thread.join();
    ::close(s.writeFd);
    s.writeFd = -1;
}

} // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    auto& s = state();
    std::lock_guard setup(s.setup);
    std::unique_lock lock(s.mutex);
    if (add) {
        if (s.handlers.empty() && !install(s))
            return FALSE;
        s.handlers.push_back(handler);
        return TRUE;
    }
    const auto found = std::find(s.handlers.rbegin(), s.handlers.rend(), handler);
    if (found == s.handlers.rend()) {
        errno = EINVAL;
        return FALSE;
    }
    s.handlers.erase(std::next(found).base());
    const bool last = s.handlers.empty();
    lock.unlock();
    if (last)
        uninstall(s);
    return TRUE;
}
