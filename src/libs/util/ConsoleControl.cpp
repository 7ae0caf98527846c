#include "ConsoleInput.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace zl::abap::util {
namespace {

// Written once before the handler is installed; only read afterwards.
termios savedMode{};
volatile std::sig_atomic_t modeSaved = 0;

constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

} // namespace

bool saveConsoleInputMode()
{
    termios mode{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &mode) != 0)
        return false;
    savedMode = mode;
    modeSaved = 1;

    struct sigaction action{};
    action.sa_handler = &consoleCtrlHandler;
    sigemptyset(&action.sa_mask);
    for (const int signal : kConsoleSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kConsoleSignals) {
        struct sigaction previous{};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue; // started with it ignored (nohup): keep it so
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

void consoleCtrlHandler(int signal)
{
    // Only async-signal-safe calls from here on.
    const int savedErrno = errno;
    if (modeSaved)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    // Blocked while this handler runs; delivered with the default action on return.
    ::raise(signal);
}

} // namespace zl::abap::util
