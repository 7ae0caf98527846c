#pragma once
// Operator input on the console: plain prompted lines, concealed lines shown
// as a mask, a concealed entry typed twice, and giving the terminal back its
// start mode when the process is interrupted in the middle of one.
// Prompts and messages go to standard output; every reader takes its bytes
// from the one standard input stream, so piped input is consumed line by line.
#include "AgentExceptions.h"

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace zl::abap::util {

// The terminal could not be switched to the mode that hides typed input.
class AbortException : public AgentException {
public:
    explicit AbortException(std::source_location location = std::source_location::current())
        : AgentException(std::string("Cannot read concealed input: failed to switch console to private mode."),
                         location)
    {
    }
};

// The result of a confirmed entry: `value` only when both entries of an
// attempt matched and were not empty; `attempts` used, 1 to 3.
struct ConfirmedInput {
    std::optional<std::string> value;
    std::uint32_t attempts = 0;
};

// Prints `prompt` and reads one line; the line end is not kept (nor a CR
// before it). At end of input the text read so far is returned.
std::string readLine(std::string_view prompt);

// On a terminal: echo and line editing off, `mask` shown once per typed
// character, Backspace/DEL removing the last one, other control bytes
// ignored; the terminal mode is restored on every way out. Otherwise (pipe,
// file) a plain line as readLine reads it. Throws AbortException when the
// terminal mode cannot be switched.
std::string readConcealedLine(std::string_view prompt, char mask);

// The secret typed twice with the mask '*', at most three attempts.
ConfirmedInput readConfirmedConcealedLine(std::string_view prompt, std::string_view confirmPrompt);

// Remembers standard input's terminal mode as the one to give back when the
// process is interrupted, and makes consoleCtrlHandler the handler of SIGINT,
// SIGQUIT, SIGHUP and SIGTERM (a signal ignored at start stays ignored). Does
// nothing and returns false when standard input is not a terminal. The
// program's entry calls it once, before any command runs.
bool saveConsoleInputMode();

// Restores the saved terminal mode, then lets `signal` end the process as it
// would have without this handler.
void consoleCtrlHandler(int signal);

} // namespace zl::abap::util
