/*
 * Prints the lines of the check report and sorts exceptions into the kinds the checks react to.
 * Coloured lines go through one helper that picks the colour and keeps the order with text written
 * through std::cout. Both output paths end in a flush, since C stdio and iostream text meet on the
 * same standard output. Field values read from tables are trimmed here as well.
 */
#include "CheckReport.h"

#include "rfccpp/R3LibExceptions.h"
#include "table/ITable.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fmt/color.h>
#include <fmt/format.h>
#include <iostream>
#include <locale>
#include <unistd.h>

namespace zl::abap::cli {

namespace {

// Empty means that the terminal decides; a value forces colours on or off until setReportColours
// is called again.
std::optional<bool> coloursOverride;

bool coloursOn()
{
    return coloursOverride.value_or(::isatty(STDOUT_FILENO) == 1);
}

// The whole text, line end included, between the colour escape and the reset.
void printInColour(fmt::rgb colour, std::string_view text)
{
    // Lines of the logger share standard output: its buffered text goes first.
    std::cout.flush();
    // The text is passed as an argument to "{}", not as the format, so braces in a message are
    // printed as they are.
    if (coloursOn())
        fmt::print(stdout, fmt::fg(colour), "{}", text);
    else
        fmt::print(stdout, "{}", text);
    // Needed for the opposite order: without it, a later line written through std::cout could
    // overtake this one.
    std::fflush(stdout);
}

struct SeverityStyle {
    std::string_view prefix;
    fmt::rgb colour;
};

SeverityStyle styleOf(CheckSeverity severity)
{
    switch (severity) {
    case CheckSeverity::Error:
        return {"Error: ", fmt::rgb(255, 0, 0)};
    case CheckSeverity::Warning:
        return {"Warning: ", fmt::rgb(255, 255, 0)};
    case CheckSeverity::Ok:
        return {"", fmt::rgb(0, 128, 0)};
    }
    // A value outside the enumeration still prints, in red and without a prefix.
    return {"", fmt::rgb(255, 0, 0)};
}

// The add-on's refusals (return codes 20 and 21) and the table layer's own (14).
bool startsWithAuthorizationFailure(std::string_view text)
{
    // The text has to begin this way, as in "Error 20 - Authorization failure while reading table
    // UST04". The same words further inside a message do not count.
    return std::ranges::any_of(std::array{"14", "20", "21"}, [text](const char* code) {
        return text.starts_with(fmt::format("Error {} - Authorization failure while reading table", code));
    });
}

} // namespace

bool namesAuthorization(std::string_view text)
{
    // The search is case-sensitive. "AUTH" finds names such as NO_AUTHORITY, and the capitalised
    // word needs its own search because "auth" does not occur in it.
    return text.find("AUTH") != std::string_view::npos || text.find("auth") != std::string_view::npos ||
           text.find("Authorization") != std::string_view::npos ||
           text.find("authorization") != std::string_view::npos;
}

bool reportColoursOn() { return coloursOn(); }

void setReportColours(std::optional<bool> enabled)
{
    coloursOverride = enabled;
}

void print_check_line(CheckSeverity severity, std::string_view indent, std::string_view text)
{
    const SeverityStyle style = styleOf(severity);
    // An Error with an indent of four spaces and the text "Missing authorizations:" gives "
    // Error: Missing authorizations:".
    printInColour(style.colour, fmt::format("{}{}{}\n", indent, style.prefix, text));
}

void printPlainCheckLine(std::string_view text)
{
    // Goes through std::cout without colour or prefix; the flush lets a following stdio line come
    // after it.
    std::cout << kCheckIndent << text << '\n' << std::flush;
}

void print_check_message(const CheckMessage& message)
{
    print_check_line(message.severity, kCheckIndent, message.message);
    // The hint stays uncoloured, on its own line below the message.
    if (message.hint)
        fmt::print(stdout, "{}{}\n", kCheckIndent, *message.hint);
    std::fflush(stdout);
}

void printReportHeading(std::string_view title)
{
    printInColour(fmt::rgb(0, 255, 255), fmt::format("{}{}:\n", "  ", title));
}

void printGreen(std::string_view text)
{
    printInColour(fmt::rgb(0, 128, 0), text);
}

CheckErrorKind classifyCheckError(const std::exception& error)
{
    // Tested first and by type, so a lost connection stays one even if its text mentions
    // authorisation.
    if (dynamic_cast<const rfccpp::R3LibConnException*>(&error) != nullptr)
        return CheckErrorKind::ConnectionLost;
    const std::string_view text = error.what();
    // The loose word search is trusted for this exception type alone. Other exceptions need the
    // exact opening tested next, so a passing mention of "auth" leaves them as Other.
    if (dynamic_cast<const rfccpp::R3LibUserException*>(&error) != nullptr && namesAuthorization(text))
        return CheckErrorKind::AuthorizationDenied;
    if (startsWithAuthorizationFailure(text))
        return CheckErrorKind::AuthorizationDenied;
    return CheckErrorKind::Other;
}

std::string read_trimmed_field(table::ITable& table, const _bstr_t& field)
{
    const std::string text = util::toUtf8(table.getFieldValue(field));
    const std::locale locale;
    const auto isSpace = [&](char c) { return std::isspace(c, locale); };
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first]))
        ++first;
    std::size_t last = text.size();
    // Stopping at first keeps a value of blanks from running below it; the result is then empty.
    // Inner blanks stay: " AB C " gives first 1, last 5 and the text "AB C".
    while (last > first && isSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string regenerate_profile_hint()
{
    return fmt::format("Regenerate the Zephlane authorization profile and re-import the role: {}",
                       authorizationDocLink);
}

} // namespace zl::abap::cli
