#pragma once
// Test support: a process caught at a chosen write of a database file. The page
// codec stops the process itself right after that write (SIGSTOP) or dies there
// (SIGKILL), so the moment is never missed, however busy the machine.
#include "sqlitecodec/WriteStop.h"
#include "util/testing/RunProgram.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zl::abap::testing {

enum class WriteStopSignal { Stop, Kill };

// Where a process stops: after its `afterWrite`-th write (counted from 1 over
// the whole process) that reaches the database file `file`, or that writes its
// header page when `headerWritesOnly`.
struct WriteStopPoint {
    std::filesystem::path file;
    unsigned long afterWrite = 1;
    WriteStopSignal signal = WriteStopSignal::Stop;
    bool headerWritesOnly = false;

    // The environment entry that arms it.
    std::pair<std::string, std::string> environmentEntry() const
    {
        // SQLite names the file by its absolute path with links resolved.
        const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(file));
        return {platform::sqlitecodec::kStopAtWriteVariable,
                std::string(signal == WriteStopSignal::Stop ? "STOP" : "KILL") + ":" +
                    (headerWritesOnly ? "header" : "") + std::to_string(afterWrite) + ":" + path.string()};
    }
};

// A process of ours that was told to stop at a write: caught there, or ended
// before it got there.
class ProcessStoppedAtWrite {
public:
    ProcessStoppedAtWrite(const ProcessStoppedAtWrite&) = delete;
    ProcessStoppedAtWrite& operator=(const ProcessStoppedAtWrite&) = delete;

    // Whether it stopped at the write and waits there.
    bool stopped() const noexcept { return stopped_; }
    // Whether it ended through SIGKILL (the point's Kill signal, or kill()).
    bool killed() const noexcept { return !stopped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }
    // Once it ended: the exit code, or 128 + the signal that ended it.
    int exitCode() const noexcept { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }

    // Lets a stopped process go on and waits for its end.
    int resume()
    {
        if (stopped_) {
            ::kill(pid_, SIGCONT);
            reap(0);
        }
        return exitCode();
    }
    // Kills a stopped process where it stands.
    void kill()
    {
        if (stopped_) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }

protected:
    ProcessStoppedAtWrite() = default;
    ~ProcessStoppedAtWrite() { kill(); }

    // Waits until `pid` stops or ends.
    void catchAt(pid_t pid)
    {
        pid_ = pid;
        reap(WUNTRACED);
    }

private:
    void reap(int options)
    {
        while (::waitpid(pid_, &status_, options) < 0 && errno == EINTR) {
        }
        stopped_ = WIFSTOPPED(status_);
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool stopped_ = false;
};

// Runs `body` in a forked child armed with `point`; the child ends with
// body's result (99 when it throws).
class ChildStoppedAtWrite : public ProcessStoppedAtWrite {
public:
    template <typename Body>
    ChildStoppedAtWrite(const WriteStopPoint& point, Body body)
    {
        const auto [name, value] = point.environmentEntry();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::setenv(name.c_str(), value.c_str(), 1);
            int code = 99;
            try {
                code = body();
            } catch (...) {
            }
            std::_Exit(code);
        }
        catchAt(pid);
    }
};

// A built program run with `point` armed. Its output goes to files.
class ProgramStoppedAtWrite : public ProcessStoppedAtWrite {
public:
    ProgramStoppedAtWrite(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::map<std::string, std::string> environment, const WriteStopPoint& point,
                          const std::filesystem::path& workingDirectory = {})
    {
        environment.insert(point.environmentEntry());
        const pid_t pid = detail::spawnProgram(program, args, environment, -1, ::fileno(out_.file),
                                               ::fileno(err_.file), workingDirectory);
        catchAt(pid);
    }

    // Lets a stopped program go on and waits for its end: what it did, whether
    // it was stopped or had ended already.
    ProgramRun finish()
    {
        const int code = resume();
        return {code, detail::readBack(out_.file), detail::readBack(err_.file)};
    }

private:
    detail::TempFile out_, err_;
};

} // namespace zl::abap::testing
