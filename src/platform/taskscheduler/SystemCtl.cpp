/*
 * Spawns a program, waits for it to end and turns the outcome into an exit status or an exception.
 */
#include "SystemCtl.h"

#include "win/ComError.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zl::platform::tasks {

int runSystemctl(const std::string& program, const std::vector<std::string>& arguments)
{
    // Holds the strings that argv points into. It is complete before the first pointer is taken,
    // because growing it later could move them.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw _com_error(E_FAIL);
    int status = 0;
    // A signal handler may interrupt the wait; the child is still running then, so the wait is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw _com_error(E_FAIL);
    if (!WIFEXITED(status))
        throw _com_error(E_FAIL);
    return WEXITSTATUS(status);
}

void requireSystemctl(const std::string& program, const std::vector<std::string>& arguments)
{
    if (runSystemctl(program, arguments) != 0)
        throw _com_error(E_FAIL);
}

} // namespace zl::platform::tasks
