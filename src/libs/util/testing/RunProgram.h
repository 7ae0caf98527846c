#pragma once
// Test support: runs a built program as its own process, with extra environment
// variables, and returns its exit code and what it wrote to standard output and
// standard error.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zl::abap::testing {

struct ProgramRun {
    // The exit code, or 128 + the signal that ended the program.
    int exitCode = -1;
    std::string out;
    std::string err;
};

namespace detail {

// Reads at explicit positions: the program shares the file's offset (its
// descriptor is a duplicate), so a seek and read of ours would race with its
// appends and could skip what it wrote in between.
inline std::string readBack(std::FILE* file)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

struct TempFile {
    std::FILE* file = std::tmpfile();
    TempFile()
    {
        if (file == nullptr)
            throw std::runtime_error("tmpfile failed");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::fclose(file); }
};

// This process's environment with `environment` added or replaced; an empty
// value removes the variable.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!environment.contains(text.substr(0, text.find('='))))
            env.push_back(text);
    }
    for (const auto& [name, value] : environment)
        if (!value.empty())
            env.push_back(name + "=" + value);
    return env;
}

// A null-terminated array pointing into `texts`, which must outlive it.
inline std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

inline std::vector<char*> argvOf(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts `program` with `environment` added to ours, its standard input read
// from `inputFd` (-1: /dev/null) and its outputs written to `outFd` and `errFd`,
// in `workingDirectory` when one is given. Returns its pid.
inline pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment, int inputFd, int outFd, int errFd,
                          const std::filesystem::path& workingDirectory = {})
{
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> argv = argvOf(program, args);
    std::vector<char*> envp = pointersTo(env);
    std::fflush(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd < 0)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program.string());
    return pid;
}

} // namespace detail

// `environment` adds to (or replaces in) this process's environment; an empty value
// removes the variable. Standard input is `standardInput` (empty: at its end at
// once). The program starts in `workingDirectory` when one is given, else in ours.
inline ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment = {},
                             const std::string& standardInput = {}, const std::filesystem::path& workingDirectory = {})
{
    detail::TempFile in, out, err;
    if (std::fwrite(standardInput.data(), 1, standardInput.size(), in.file) != standardInput.size() ||
        std::fflush(in.file) != 0)
        throw std::runtime_error("cannot write the program's standard input");
    std::rewind(in.file);
    const pid_t pid = detail::spawnProgram(program, args, environment, ::fileno(in.file), ::fileno(out.file),
                                           ::fileno(err.file), workingDirectory);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = detail::readBack(out.file);
    run.err = detail::readBack(err.file);
    return run;
}

} // namespace zl::abap::testing
