/*
 * Runs the console readers in forked children, because they act on the process's standard input,
 * terminal mode and signal handlers, which the test process must keep unchanged. One group of
 * tests feeds a child through pipes; the other gives it a pseudo-terminal on which the parent
 * plays the operator. The entry's return value comes back on a pipe of its own, apart from what
 * was shown. Unused pipe ends are closed early on both sides, since a reader sees the end of input
 * only when the last writer is gone.
 */
#include "util/ConsoleInput.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::abap::util {
namespace {

using zl::abap::testing::ForkedChild;
using zl::abap::testing::PseudoTerminal;

// Both ends of a pipe, closed once each.
class Pipe {
public:
    Pipe()
    {
        // When this throws, the destructor does not run, so the unset descriptors are not closed.
        if (::pipe(fds_) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    // A copy would close the same descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeRead() { closeEnd(fds_[0]); }
    void closeWrite() { closeEnd(fds_[1]); }

    void writeAll(std::string_view bytes) const
    {
        // write may accept only part of the bytes, so the loop goes on with the rest.
        while (!bytes.empty()) {
            const ssize_t written = ::write(fds_[1], bytes.data(), bytes.size());
            if (written <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Everything until every writer has closed its end.
    std::string readAll() const
    {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(fds_[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    static void closeEnd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        // Marks the end as closed, so closing it by hand and again in the destructor does no harm
        // to a descriptor opened since under the same number.
        fd = -1;
    }
    int fds_[2];
};

// A forked child must not write out what the test process still buffers.
void flushBeforeFork()
{
    std::cout.flush();
    std::fflush(nullptr);
}

std::string describe(const ConfirmedInput& input)
{
    // The quotes tell an empty value from a missing one.
    return "attempts " + std::to_string(input.attempts) + ", " +
           (input.value ? "value '" + *input.value + "'" : "no value");
}

// Runs `entry` in a child whose standard input is `input` through a pipe.
struct PipedRun {
    std::string shown;  // the child's standard output
    std::string result; // what `entry` returned
    int exitCode = -1;
};

// The parent writes all the input before it reads, and reads the shown text to its end before the
// result. Input, output and result therefore have to fit the pipes' buffers; with large texts both
// sides could wait for each other.
PipedRun runWithPipedInput(const std::string& input, const std::function<std::string()>& entry)
{
    Pipe in;
    Pipe out;
    Pipe result;
    flushBeforeFork();
    ForkedChild child([&](const ForkedChild::Side&) {
        // 91 tells a failed set-up from an entry that ran, which ends with 0.
        if (::dup2(in.readEnd(), STDIN_FILENO) < 0 || ::dup2(out.writeEnd(), STDOUT_FILENO) < 0)
            return 91;
        in.closeRead();
        // The child's own copy of the write end has to go as well, or its standard input would
        // never reach the end.
        in.closeWrite();
        out.closeRead();
        out.closeWrite();
        result.closeRead();
        const std::string value = entry();
        // Pushes the text still buffered into the output pipe before the child ends.
        flushBeforeFork();
        result.writeAll(value);
        return 0;
    });
    in.closeRead();
    // While the parent held this end open, readAll below would wait forever.
    out.closeWrite();
    result.closeWrite();
    in.writeAll(input);
    // Gives the child the end of input after the last byte.
    in.closeWrite();
    PipedRun run;
    run.shown = out.readAll();
    run.result = result.readAll();
    run.exitCode = child.wait();
    return run;
}

TEST(ConsoleInputFromPipe, LinesAreReadOneByOneWithoutMasking)
{
    // The third read meets the end of input after third and returns it without a line end; the
    // fourth finds nothing and returns an empty text, hence the trailing bar. Plain and concealed
    // reads share std::cin, so bytes buffered by one are there for the next.
    const PipedRun run = runWithPipedInput("first\nsecond\r\nthird", [] {
        const std::string a = readLine("Name: ");
        const std::string b = readConcealedLine("Secret: ", '*');
        const std::string c = readConcealedLine("Again: ", '*');
        const std::string d = readLine("More: ");
        return a + "|" + b + "|" + c + "|" + d;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.shown, "Name: Secret: Again: More: ");
    EXPECT_EQ(run.result, "first|second|third|")
        << "a CR before the line end is dropped; the end of input gives what was read";
}

TEST(ConsoleInputFromPipe, ConfirmedEntryTakesTwoLinesPerAttempt)
{
    // With the input a and one line end, attempt 1 reads a and an empty text, which do not match;
    // attempts 2 and 3 read two empty texts each. The third failure prints the closing message
    // alone, as a request to try again would be wrong there. In the three failures case six lines
    // are used and the last two stay unread.
    const struct {
        const char* name;
        std::string input;
        std::string shown;
        std::string result;
    } cases[] = {
        {"match at once", "pw\npw\n", "P: C: ", "attempts 1, value 'pw'"},
        {"second entry empty", "x\n\npw\npw\n", "P: C: Inputs do not match, please try again.\nP: C: ",
         "attempts 2, value 'pw'"},
        {"both empty", "\n\npw\npw\n", "P: C: Empty input is not accepted, please try again.\nP: C: ",
         "attempts 2, value 'pw'"},
        {"first entry empty", "\nx\npw\npw\n", "P: C: Inputs do not match, please try again.\nP: C: ",
         "attempts 2, value 'pw'"},
        {"three failures", "a\nb\n\n\nc\nd\nunused\nunused\n",
         "P: C: Inputs do not match, please try again.\n"
         "P: C: Empty input is not accepted, please try again.\n"
         "P: C: Inputs were not confirmed after 3 attempt(s).\n",
         "attempts 3, no value"},
        {"input ends early", "a\n",
         "P: C: Inputs do not match, please try again.\n"
         "P: C: Empty input is not accepted, please try again.\n"
         "P: C: Inputs were not confirmed after 3 attempt(s).\n",
         "attempts 3, no value"},
    };
    for (const auto& c : cases) {
        const PipedRun run =
            runWithPipedInput(c.input, [] { return describe(readConfirmedConcealedLine("P: ", "C: ")); });
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.shown, c.shown) << c.name;
        EXPECT_EQ(run.result, c.result) << c.name;
    }
}

TEST(ConsoleInputFromPipe, NoTerminalMeansNoSavedModeAndNoHandler)
{
    // Standard input is a pipe here, so the function returns before it touches a signal handler.
    const PipedRun run = runWithPipedInput("", [] {
        const bool saved = saveConsoleInputMode();
        struct sigaction current{};
        ::sigaction(SIGINT, nullptr, &current);
        return std::string(saved ? "saved" : "not saved") + (current.sa_handler == SIG_DFL ? ", default" : ", changed");
    });
    EXPECT_EQ(run.result, "not saved, default");
}

// The flags a concealed entry clears. ISIG is not among them, because Ctrl+C must go on working.
constexpr tcflag_t kPrivateFlags = ECHO | ICANON;

// A child process whose controlling terminal, standard input and standard
// output is a fresh pseudo-terminal; what `entry` returns comes back through a pipe.
class ChildOnTerminal {
public:
    // setUp runs in the child once the terminal is attached and before the entry, where a program
    // would do its start-up work.
    explicit ChildOnTerminal(const std::function<std::string()>& entry, const std::function<void()>& setUp = [] {})
    {
        flushBeforeFork();
        // Started in the body, when the terminal and the pipe exist and the buffers are flushed;
        // the optional allows for that delay.
        child_.emplace([&](const ForkedChild::Side&) {
            terminal_.attachInChild();
            result_.closeRead();
            setUp();
            const std::string value = entry();
            flushBeforeFork();
            result_.writeAll(value);
            return 0;
        });
        // Without this, result() would not end when the child does.
        result_.closeWrite();
    }

    PseudoTerminal& terminal() { return terminal_; }
    const termios& startMode() const { return startMode_; }
    ForkedChild& child() { return *child_; }
    // What `entry` returned once the child has ended (empty when it was killed).
    std::string result() const { return result_.readAll(); }

private:
    PseudoTerminal terminal_;
    Pipe result_;
    // Read from terminal_, so it must be declared after it; taken before the child starts and can
    // change the mode.
    termios startMode_ = terminal_.mode();
    // Declared last so that it is destroyed first, while the terminal and the pipe still exist.
    std::optional<ForkedChild> child_;
};

std::string readSecret() { return readConcealedLine("Secret: ", '*'); }

TEST(ConcealedEntryOnTerminal, EchoesOneMaskPerCharacterAndGivesTheModeBack)
{
    // For ab, DEL, c the screen gets two masks, then back, space, back to wipe one, then the mask
    // for c. The reader ends the line with a line feed, which the terminal shows as CR LF.
    // Literals are split where the next letter would count as a hex digit of the escape.
    const struct {
        const char* name;
        std::string typed;
        std::string shown;
        std::string value;
    } cases[] = {
        {"Backspace takes the last character back", "ab\x7f" "c\r", "**\b \b*\r\n", "ac"},
        {"Backspace (8) as well as DEL", "ab\b\r", "**\b \b\r\n", "a"},
        {"Backspace on an empty entry writes nothing", "\x7f\x7fx\r", "*\r\n", "x"},
        {"Tab, Ctrl+D and Escape are neither stored nor echoed", "\ta\x04" "b\x1b\r", "**\r\n", "ab"},
        {"a two-byte character is one mask", "\xC3\xA9" "e\r", "**\r\n", "\xC3\xA9" "e"},
        {"Backspace removes the whole character", "\xC3\xA9\x7f\r", "*\b \b\r\n", ""},
        {"a four-byte character is one mask", "\xF0\x9F\x94\x91\x7f" "k\n", "*\b \b*\r\n", "k"},
        {"an empty entry", "\r", "\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOnTerminal entry(readSecret);
        // The mode is switched before the prompt is printed, so once the prompt is seen the check
        // below cannot come too early and typed bytes are not echoed.
        ASSERT_EQ(entry.terminal().waitFor("Secret: "), "Secret: ");
        EXPECT_EQ(entry.terminal().mode().c_lflag & kPrivateFlags, 0u) << "echo and line editing are off";
        entry.terminal().type(c.typed);
        // The returned text includes everything up to the awaited end, so a surplus mask or an
        // echoed character fails the comparison.
        EXPECT_EQ(entry.terminal().waitFor("\r\n"), c.shown);
        EXPECT_EQ(entry.result(), c.value);
        EXPECT_EQ(entry.child().wait(), 0);
        // Checked after the child has ended, when the mode has been given back.
        EXPECT_EQ(entry.terminal().mode().c_lflag, entry.startMode().c_lflag) << "the start mode is back";
    }
}

TEST(ConcealedEntryOnTerminal, EntriesFollowEachOtherWithoutLosingTypedBytes)
{
    ChildOnTerminal entry([] {
        const std::string name = readLine("Name: ");
        return name + "|" + describe(readConfirmedConcealedLine("P: ", "C: "));
    });
    ASSERT_EQ(entry.terminal().waitFor("Name: "), "Name: ");
    entry.terminal().type("op\r");
    EXPECT_EQ(entry.terminal().waitFor("P: "), "op\r\nP: ") << "a plain line is echoed by the terminal";
    // Both entries are sent at once while the terminal is still private, so the second is not
    // echoed in between. What std::cin has buffered past the first CR must remain for the second
    // entry.
    entry.terminal().type("pw\rpw\r");
    EXPECT_EQ(entry.terminal().waitFor("C: **\r\n"), "**\r\nC: **\r\n");
    EXPECT_EQ(entry.result(), "op|attempts 1, value 'pw'");
    EXPECT_EQ(entry.child().wait(), 0);
}

TEST(ConcealedEntryOnTerminal, EndOfInputOnTheTerminalDoesNotEndLaterEntries)
{
    ChildOnTerminal entry([] {
        const std::string name = readLine("Name: ");
        return name + "|" + readSecret();
    });
    ASSERT_EQ(entry.terminal().waitFor("Name: "), "Name: ");
    // readLine returns an empty text and leaves the stream at its end; the next entry clears that
    // state before reading. Without the clearing, the x typed below would not be read.
    entry.terminal().type("\x04"); // Ctrl+D on an empty line
    ASSERT_EQ(entry.terminal().waitFor("Secret: "), "Secret: ");
    entry.terminal().type("x\r");
    EXPECT_EQ(entry.terminal().waitFor("\r\n"), "*\r\n");
    EXPECT_EQ(entry.result(), "|x");
    EXPECT_EQ(entry.child().wait(), 0);
}

// The program's entry saves the mode at start; a signal in the middle of an
// entry must leave the terminal as it was before the program ran.
TEST(ConcealedEntryOnTerminal, InterruptedEntryLeavesTheStartMode)
{
    // The default action of SIGQUIT may write a core file; the zero limit prevents that.
    const auto saveModeWithoutCoreFiles = [] {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        saveConsoleInputMode();
    };
    const struct {
        const char* name;
        int signal;
        const char* typed; // sent through the terminal; otherwise the signal is sent to the child
    } cases[] = {
        {"Ctrl+C", SIGINT, "\x03"},
        {"Ctrl+\\", SIGQUIT, "\x1c"},
        {"hang-up", SIGHUP, nullptr},
        {"termination", SIGTERM, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOnTerminal entry(readSecret, saveModeWithoutCoreFiles);
        ASSERT_EQ(entry.terminal().waitFor("Secret: "), "Secret: ");
        entry.terminal().type("ab");
        // Two masks on the screen show that the child is in the middle of the entry when the
        // signal comes.
        ASSERT_EQ(entry.terminal().waitFor("**"), "**");
        EXPECT_EQ(entry.terminal().mode().c_lflag & kPrivateFlags, 0u);
        // The terminal itself turns the two control characters into signals, since ISIG stays on;
        // the other two signals have no key.
        if (c.typed)
            entry.terminal().type(c.typed);
        else
            entry.child().kill(c.signal);
        // The handler restores the mode, sets the default action and raises the signal again, so
        // the status is that of a plain death by signal: 130 for SIGINT, which is 2.
        EXPECT_EQ(entry.child().wait(), 128 + c.signal) << "the signal still ends the process";
        // The entry did not return, so nothing was written to the result pipe.
        EXPECT_EQ(entry.result(), "");
        EXPECT_EQ(entry.terminal().mode().c_lflag, entry.startMode().c_lflag);
    }
}

// The counterpart of the test above: a signal's default action ends the process without running
// destructors, so PrivateTerminalMode cannot restore anything. This shows that the handler does
// the restoring there.
TEST(ConcealedEntryOnTerminal, WithoutTheSavedModeAnInterruptLeavesEchoOff)
{
    ChildOnTerminal entry(readSecret);
    ASSERT_EQ(entry.terminal().waitFor("Secret: "), "Secret: ");
    entry.terminal().type("\x03");
    EXPECT_EQ(entry.child().wait(), 128 + SIGINT);
    EXPECT_EQ(entry.terminal().mode().c_lflag & kPrivateFlags, 0u);
}

TEST(ConcealedEntryOnTerminal, SignalIgnoredAtStartStaysIgnored)
{
    ChildOnTerminal entry([] {
        // Has to come before the save, which looks at the current action to decide whether to
        // install its handler.
        std::signal(SIGHUP, SIG_IGN);
        const bool saved = saveConsoleInputMode();
        struct sigaction hangUp{};
        struct sigaction interrupt{};
        ::sigaction(SIGHUP, nullptr, &hangUp);
        ::sigaction(SIGINT, nullptr, &interrupt);
        return std::string(saved ? "saved" : "not saved") + (hangUp.sa_handler == SIG_IGN ? ", HUP ignored" : "") +
               (interrupt.sa_handler == &consoleCtrlHandler ? ", INT handled" : "");
    });
    EXPECT_EQ(entry.result(), "saved, HUP ignored, INT handled");
    EXPECT_EQ(entry.child().wait(), 0);
}

// A process of an orphaned background process group may not change the
// terminal's mode: the entry gives up before reading anything.
TEST(ConcealedEntryOnTerminal, ModeThatCannotBeSwitchedAbortsTheEntry)
{
    // The middle process makes a process group of its own, forks the reader into it and exits. The
    // reader is then in the background with no parent in the session outside its group, so its
    // tcsetattr fails instead of stopping it.
    ChildOnTerminal entry([] {
        Pipe go;
        Pipe done;
        const pid_t middle = ::fork();
        if (middle == 0) {
            ::setpgid(0, 0);
            if (::fork() == 0) {
                done.closeRead();
                std::signal(SIGTTOU, SIG_DFL); // ignored, it would let the switch through
                char byte;
                // Holds the reader back until the middle process has been waited for; an earlier
                // attempt would meet a group that is not yet orphaned.
                while (::read(go.readEnd(), &byte, 1) < 0 && errno == EINTR) {
                }
                std::string outcome = "no exception";
                try {
                    readSecret();
                } catch (const AbortException& e) {
                    outcome = e.what();
                }
                done.writeAll(outcome);
                // Leaves at once, without destructors or a flush of the buffers copied by fork,
                // and does not return into the code of the outer child.
                std::_Exit(0);
            }
            std::_Exit(0);
        }
        // Once the middle process is gone, its child's group is orphaned.
        ::waitpid(middle, nullptr, 0);
        // Leaves the reader as the last writer, so readAll ends when it exits.
        done.closeWrite();
        go.writeAll("g");
        // Guard against a hang: a group that is not orphaned would be stopped instead.
        pollfd finished{done.readEnd(), POLLIN, 0};
        // Waits at most ten seconds for the outcome. The negative number in the kill addresses the
        // whole group, which still holds the reader after its leader has gone.
        if (::poll(&finished, 1, 10000) != 1) {
            ::kill(-middle, SIGKILL);
            return std::string("the entry neither failed nor ended");
        }
        return done.readAll();
    });
    EXPECT_EQ(entry.result(), "Cannot read concealed input: failed to switch console to private mode.");
    EXPECT_EQ(entry.child().wait(), 0);
    // The prompt is printed after the switch, so a failed switch shows nothing.
    EXPECT_EQ(entry.terminal().pending(), "") << "no prompt, no mask";
    EXPECT_EQ(entry.terminal().mode().c_lflag, entry.startMode().c_lflag);
}

} // namespace
} // namespace zl::abap::util
