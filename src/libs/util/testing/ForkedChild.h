#pragma once
// Test support: runs a function in a forked child process, with a two-way
// hand-shake so a test can order its steps against the child's (for example:
// the child takes a lock, says so, and holds it until the test releases it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::abap::testing {

class ForkedChild {
public:
    class Side {
    public:
        Side(int readyFd, int releaseFd) : readyFd_(readyFd), releaseFd_(releaseFd) {}
        void signalReady() const
        {
            const char byte = 'r';
            if (::write(readyFd_, &byte, 1) != 1)
                std::_Exit(90);
        }
        // Returns when the test calls release() or ends.
        void waitForRelease() const
        {
            char byte;
            while (::read(releaseFd_, &byte, 1) < 0 && errno == EINTR) {
            }
        }

    private:
        int readyFd_;
        int releaseFd_;
    };

    // `body` runs in the child; its result is the child's exit code, an escaping
    // exception gives 99 (its text on stderr).
    explicit ForkedChild(const std::function<int(const Side&)>& body)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int code = 99;
            try {
                code = body(Side(ready[1], release[0]));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child failed: %s\n", e.what());
            }
            std::_Exit(code);
        }
        ::close(ready[1]);
        ::close(release[0]);
        readyFd_ = ready[0];
        releaseFd_ = release[1];
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    ~ForkedChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(readyFd_);
        ::close(releaseFd_);
    }

    // False when the child ended without signalling.
    bool waitReady() const
    {
        char byte;
        ssize_t n;
        while ((n = ::read(readyFd_, &byte, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }

    void release() const
    {
        const char byte = 'g';
        [[maybe_unused]] const auto written = ::write(releaseFd_, &byte, 1);
    }

    void kill(int signal) const { ::kill(pid_, signal); }
    pid_t pid() const noexcept { return pid_; }

    // The exit code, or 128 + the signal that ended the child.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int readyFd_ = -1;
    int releaseFd_ = -1;
};

// In a child process run as root: become another account for good.
inline bool becomeAccount(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// The account that runUnprivileged uses when this process is root (nobody).
inline constexpr uid_t kUnprivilegedId = 65534;

// Gives `tree` and everything below it to that account, when this process is
// root; links themselves, never their targets.
inline void handOverToUnprivileged(const std::filesystem::path& tree)
{
    if (::geteuid() != 0)
        return;
    const auto give = [](const std::filesystem::path& path) {
        if (::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
            throw std::runtime_error("lchown failed: " + path.string());
    };
    give(tree);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        give(entry.path());
}

// Leaves `folder` readable but not writable for that account: root's with mode
// 0755, as a run as root leaves it, when this process is root; else read-only.
inline void withholdFromUnprivileged(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    if (root && ::lchown(folder.c_str(), 0, 0) != 0)
        throw std::runtime_error("lchown failed: " + folder.string());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec |
                                (root ? fs::perms::owner_write : fs::perms::none));
}

// Runs `body` in a child process that file permissions bind as they bind an
// ordinary account: as that account when this process is root (which may read
// any folder). The result is the child's exit code; 98 when it could not switch.
inline int runUnprivileged(const std::function<int()>& body)
{
    ForkedChild child([&](const ForkedChild::Side&) {
        if (::geteuid() == 0 && !becomeAccount(kUnprivilegedId, kUnprivilegedId))
            return 98;
        return body();
    });
    return child.wait();
}

} // namespace zl::abap::testing
