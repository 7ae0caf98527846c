#pragma once
// Test support: starts a built program as its own process, in the background,
// and waits until it prints its ready line on standard output (a server that
// has bound its port, a watcher that polls). The program is stopped with
// SIGTERM when the object goes.
#include "util/testing/RunProgram.h"

#include <csignal>
#include <mutex>
#include <thread>

namespace zl::abap::testing {

class BackgroundProgram {
public:
    // Starts `program` and reads its standard output up to the first line that
    // holds `readyText` (a program's log lines begin with their time). Throws std::runtime_error with what the program
    // wrote to standard error when it ends before that line.
    BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& readyText, const std::map<std::string, std::string>& environment = {})
    {
        // Appending writes let errorOutput() read the file while the program still writes to it.
        ::fcntl(::fileno(err_.file), F_SETFL, ::fcntl(::fileno(err_.file), F_GETFL) | O_APPEND);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> env = detail::environmentWith(environment);
        std::vector<char*> argv = detail::argvOf(program, args);
        std::vector<char*> envp = detail::pointersTo(env);
        std::fflush(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ::fileno(err_.file), STDERR_FILENO);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start " + program.string());
        }
        out_ = pipeFds[0];
        for (std::string line; readLine(line);)
            if (line.find(readyText) != std::string::npos) {
                readyLine_ = line;
                // Keep draining, so that a program that goes on writing never blocks.
                drain_ = std::thread([this] {
                    for (std::string more; readLine(more);) {
                    }
                });
                return;
            }
        const int exitCode = stop();
        throw std::runtime_error(program.filename().string() + " ended (" + std::to_string(exitCode) +
                                 ") before it was ready: " + detail::readBack(err_.file));
    }

    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    ~BackgroundProgram() { stop(); }

    const std::string& readyLine() const noexcept { return readyLine_; }
    pid_t pid() const noexcept { return pid_; }

    // Sends `signal` (once; 0 sends nothing) and waits for the end; returns the
    // exit code, or 128 + the signal that ended the program.
    int stop(int signal = SIGTERM)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        if (drain_.joinable())
            drain_.join();
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        return exitCode_;
    }

    // Everything the program wrote to standard output and standard error so far.
    std::string output() const
    {
        std::lock_guard lock(mutex_);
        return output_;
    }
    std::string errorOutput() const { return detail::readBack(err_.file); }

private:
    bool readLine(std::string& line)
    {
        line.clear();
        for (char c; true;) {
            const ssize_t n = ::read(out_, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return !line.empty();
            std::lock_guard lock(mutex_);
            output_ += c;
            if (c == '\n')
                return true;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
    detail::TempFile err_;
    std::string readyLine_;
    mutable std::mutex mutex_;
    std::string output_;
    std::thread drain_;
};

} // namespace zl::abap::testing
