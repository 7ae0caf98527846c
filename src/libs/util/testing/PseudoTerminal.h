#pragma once
// Test support: a pseudo-terminal for code that reads from a console. The test
// types on the master side and reads what the terminal shows; a forked child
// makes the slave its controlling terminal and its standard input and output.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace zl::abap::testing {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        slaveName_ = ::ptsname(master_);
        // Held by the test so the terminal outlives the child and its mode can be read.
        slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0)
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
    ~PseudoTerminal()
    {
        ::close(slave_);
        ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // In a forked child: a new session whose controlling terminal is this one
    // (so typed Ctrl+C signals the child), on standard input and output.
    void attachInChild() const
    {
        if (::setsid() < 0)
            std::_Exit(91);
        const int terminal = ::open(slaveName_.c_str(), O_RDWR);
        if (terminal < 0 || ::dup2(terminal, STDIN_FILENO) < 0 || ::dup2(terminal, STDOUT_FILENO) < 0)
            std::_Exit(92);
        ::close(terminal);
        ::close(slave_);
        ::close(master_);
    }

    void type(std::string_view bytes) const
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(master_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw std::runtime_error("cannot type on the pseudo-terminal");
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // What the terminal showed since the last call, read until `expected` is
    // part of it or `limit` passes without it (a guard against a hang, not a
    // timing of the code under test).
    std::string waitFor(std::string_view expected, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (shown_.find(expected) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd ready{master_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0 || !readSome())
                break;
        }
        return takeShown();
    }

    // What the terminal has shown and nobody read yet, without waiting.
    std::string pending()
    {
        for (pollfd ready{master_, POLLIN, 0}; ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);)
            if (!readSome())
                break;
        return takeShown();
    }

    termios mode() const
    {
        termios mode{};
        if (::tcgetattr(slave_, &mode) != 0)
            throw std::runtime_error("cannot read the pseudo-terminal's mode");
        return mode;
    }

private:
    bool readSome()
    {
        char buffer[256];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        shown_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    std::string takeShown() { return std::exchange(shown_, {}); }

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string shown_;
};

} // namespace zl::abap::testing
