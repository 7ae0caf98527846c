/*
 * Makes sure that the system account of the agent exists and creates it with its group if it does
 * not. ensureServiceAccount checks the name, asks the callbacks of an AccountSystem what is there,
 * and runs groupadd and then useradd through runOrThrow, which turns a non-zero exit code into an
 * AgentException. systemAccounts supplies callbacks that query the real account database and start
 * real processes.
 */
#include "ServiceAccountSetup.h"

#include "util/AgentExceptions.h"
#include "util/ILogger.h"

#include <cerrno>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zl::abap::cli {

namespace {

// Follows the shell's convention: 127 if the program cannot be started, and 128 plus the signal
// number if it was killed, so signal 9 gives 137.
int spawnAndWait(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return 127;
    int status = 0;
    // A signal may interrupt the wait before the child has ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void runOrThrow(const AccountSystem& system, const std::vector<std::string>& argv)
{
    const int code = system.run(argv);
    if (code != 0)
        throw util::AgentException(fmt::format("{} failed with exit code {}", fmt::join(argv, " "), code));
}

} // namespace

AccountSystem systemAccounts()
{
    return {
        [](const std::string& name) { return ::getpwnam(name.c_str()) != nullptr; },
        [](const std::string& name) { return ::getgrnam(name.c_str()) != nullptr; },
        spawnAndWait,
    };
}

bool isValidAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    const auto lowerOrUnderscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    // The first character is stricter than the rest: "a-1" passes, while "-a" fails and so cannot
    // reach groupadd or useradd as an option.
    if (!lowerOrUnderscore(name.front()))
        return false;
    for (const char c : name)
        if (!lowerOrUnderscore(c) && !(c >= '0' && c <= '9') && c != '-')
            return false;
    return true;
}

void ensureServiceAccount(const std::string& name, const AccountSystem& system, const util::ILogger& logger)
{
    if (!isValidAccountName(name))
        throw util::AgentException(fmt::format("Invalid service account name '{}'", name));
    // An existing account brings its own primary group, which is the agent's group;
    // a group of the same name would be of no use to it.
    if (system.userExists(name))
        return;
    if (!system.groupExists(name)) {
        runOrThrow(system, {"groupadd", "--system", name});
        logger.info("Created group {}", name);
    }
    // --gid needs an existing group, hence the order. If useradd fails, a later call finds the
    // group and resumes here.
    runOrThrow(system,
               {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--gid", name, name});
    logger.info("Created service account {}", name);
}

} // namespace zl::abap::cli
