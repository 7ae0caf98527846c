#pragma once
// Test support: starts a built program as its own process, in the background,
// and waits until it prints its ready line on standard output (a server that
// has bound its port, a watcher that polls). The program is stopped with
// SIGTERM when the object goes.
#include "util/testing/RunProgram.h"

#include <csignal>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace zl::abap::testing {

class BackgroundProgram {
public:
    // Starts `program` and waits until its standard output has a line that holds
    // `readyText` (a program's log lines begin with their time). Throws
    // std::runtime_error with what the program wrote to standard error when it
    // ends before that line.
    BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& readyText, const std::map<std::string, std::string>& environment = {})
        : BackgroundProgram(
              program, args,
              [readyText](const std::string& line) { return line.find(readyText) != std::string::npos; },
              environment)
    {
    }

    // Ready at the first line `isReady` accepts.
    BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::function<bool(const std::string&)> isReady,
                      const std::map<std::string, std::string>& environment = {})
        : isReady_(std::move(isReady))
    {
        // Both outputs go to files, read back while the program appends to them:
        // no thread of ours has to drain a pipe, so tests may fork afterwards.
        for (std::FILE* file : {out_.file, err_.file})
            ::fcntl(::fileno(file), F_SETFL, ::fcntl(::fileno(file), F_GETFL) | O_APPEND);
        pid_ = detail::spawnProgram(program, args, environment, -1, ::fileno(out_.file), ::fileno(err_.file));
        for (bool ended = false;;) {
            if (findReadyLine())
                return;
            if (ended)
                break;
            ended = reap(WNOHANG);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        throw std::runtime_error(program.filename().string() + " ended (" + std::to_string(exitCode_) +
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
            reap(0);
        }
        return exitCode_;
    }

    // Waits for the program to end by itself; returns as stop() does.
    int waitForExit() { return stop(0); }

    // Waits at most `limit` for the program to end; its exit code as stop()
    // gives it, or nothing while it still runs.
    std::optional<int> waitForExitWithin(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && !reap(WNOHANG)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitCode_;
    }

    // Everything the program wrote to standard output and standard error so far.
    std::string output() const { return detail::readBack(out_.file); }
    std::string errorOutput() const { return detail::readBack(err_.file); }

private:
    // The first whole line of standard output that makes the program ready.
    bool findReadyLine()
    {
        const std::string text = detail::readBack(out_.file);
        for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::string line = text.substr(begin, end - begin);
            if (isReady_(line)) {
                readyLine_ = std::move(line);
                return true;
            }
        }
        return false;
    }

    // True when the program has ended (its exit code kept); `options` as for waitpid.
    bool reap(int options)
    {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
        }
        if (reaped != pid_)
            return false;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    int exitCode_ = -1;
    detail::TempFile out_;
    detail::TempFile err_;
    std::function<bool(const std::string&)> isReady_;
    std::string readyLine_;
};

} // namespace zl::abap::testing
