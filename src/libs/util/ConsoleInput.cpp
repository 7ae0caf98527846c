#include "ConsoleInput.h"

#include <cstdio>
#include <fmt/format.h>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace zl::abap::util {
namespace {

constexpr char kBackspace = 8;
constexpr char kDelete = 127;
constexpr std::uint32_t kConfirmAttempts = 3;

void printPrompt(std::string_view prompt) { std::cout << prompt << std::flush; }

void printLine(std::string_view text) { std::cout << text << '\n' << std::flush; }

// A terminal goes on after an end of input (Ctrl+D on an empty line), so a
// later entry reads again; the C stream keeps its end-of-file flag otherwise.
void clearEndOfInput()
{
    std::clearerr(stdin);
    std::cin.clear();
}

// One line of the standard input stream. A CR before the line end is dropped,
// as a text-mode stream drops it.
std::string readPlainLine()
{
    clearEndOfInput();
    std::string line;
    std::getline(std::cin, line);
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Drops the last code point of the UTF-8 text; false when no masked
// character was there to take back.
bool eraseLastCodePoint(std::string& text)
{
    while (!text.empty() && isContinuationByte(text.back()))
        text.pop_back();
    if (text.empty())
        return false;
    text.pop_back();
    return true;
}

// Reads byte by byte from a terminal whose echo and line editing are off.
std::string readMasked(char mask)
{
    clearEndOfInput();
    std::string text;
    for (int next = std::cin.get(); next != std::char_traits<char>::eof(); next = std::cin.get()) {
        const char byte = static_cast<char>(next);
        if (byte == '\r' || byte == '\n') {
            std::cout << '\n' << std::flush;
            break;
        }
        if (byte == kBackspace || byte == kDelete) {
            if (eraseLastCodePoint(text))
                std::cout << "\b \b" << std::flush;
            continue;
        }
        if (static_cast<unsigned char>(byte) < 32)
            continue;
        text.push_back(byte);
        if (!isContinuationByte(byte))
            std::cout << mask << std::flush;
    }
    return text;
}

// Gives the terminal back the mode it had before the entry, on every way out.
class PrivateTerminalMode {
public:
    explicit PrivateTerminalMode(const termios& remembered) : remembered_(remembered)
    {
        termios hidden = remembered;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        hidden.c_lflag |= ISIG; // Ctrl+C still interrupts
        hidden.c_cc[VMIN] = 1;
        hidden.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0)
            throw AbortException();
    }
    ~PrivateTerminalMode() { ::tcsetattr(STDIN_FILENO, TCSANOW, &remembered_); }
    PrivateTerminalMode(const PrivateTerminalMode&) = delete;
    PrivateTerminalMode& operator=(const PrivateTerminalMode&) = delete;

private:
    termios remembered_;
};

} // namespace

std::string readLine(std::string_view prompt)
{
    printPrompt(prompt);
    return readPlainLine();
}

std::string readConcealedLine(std::string_view prompt, char mask)
{
    termios remembered{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &remembered) != 0)
        return readLine(prompt);
    // Switched before the prompt shows, so nothing typed after it is echoed.
    const PrivateTerminalMode privateMode(remembered);
    printPrompt(prompt);
    return readMasked(mask);
}

ConfirmedInput readConfirmedConcealedLine(std::string_view prompt, std::string_view confirmPrompt)
{
    ConfirmedInput result;
    for (std::uint32_t attempt = 1; attempt <= kConfirmAttempts; ++attempt) {
        result.attempts = attempt;
        std::string first = readConcealedLine(prompt, '*');
        const std::string second = readConcealedLine(confirmPrompt, '*');
        if (!first.empty() && first == second) {
            result.value = std::move(first);
            return result;
        }
        if (attempt < kConfirmAttempts)
            printLine(first.empty() && second.empty() ? "Empty input is not accepted, please try again."
                                                      : "Inputs do not match, please try again.");
    }
    printLine(fmt::format("Inputs were not confirmed after {} attempt(s).", kConfirmAttempts));
    return result;
}

} // namespace zl::abap::util
