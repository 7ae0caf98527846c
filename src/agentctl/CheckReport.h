#pragma once
// The output of the destination test: result lines with their severity colour,
// headings, hints with documentation links, and how a failed check is told
// apart (authorisation, lost connection, anything else).
#include "win/Bstr.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap::table {
class ITable;
}

namespace zl::abap::cli {

enum class CheckSeverity { Error = 0, Warning = 1, Ok = 2 };

struct CheckMessage {
    CheckSeverity severity = CheckSeverity::Error;
    std::string message;
    std::optional<std::string> hint;
};

enum class CheckErrorKind { AuthorizationDenied = 0, ConnectionLost = 1, Other = 2 };

// Where the hints send the administrator; kept in this one place.
inline constexpr std::string_view authorizationDocLink =
    "https://docs.example.com/zephlane/abap-agent/troubleshooting/sap-authorization-role";
inline constexpr std::string_view addonInstallDocLink =
    "https://docs.example.com/zephlane/abap-agent/troubleshooting/abap-add-on-missing";
inline constexpr std::string_view scmonSetupDocLink =
    "https://docs.example.com/zephlane/abap-agent/setup/qas-scmon-collection";

// Colour escapes are written only when standard output is a terminal; tests
// switch them on (true), off (false) or back to that rule (nullopt).
void setReportColours(std::optional<bool> enabled);
// Whether reports on standard output are coloured now.
bool reportColoursOn();

// Result lines are indented by four blanks.
inline constexpr std::string_view kCheckIndent = "    ";

// "{indent}{prefix}{text}\n" in the severity's colour: "Error: " red,
// "Warning: " yellow, no prefix green; any other value as an error without
// the prefix.
void print_check_line(CheckSeverity severity, std::string_view indent, std::string_view text);

// A result line without colour: the text indented by four blanks.
void printPlainCheckLine(std::string_view text);

// The message indented by four blanks, then its hint as a plain line.
void print_check_message(const CheckMessage& message);

// "  {title}:\n" in cyan.
void printReportHeading(std::string_view title);

// `text` (line end included) in green.
void printGreen(std::string_view text);

CheckErrorKind classifyCheckError(const std::exception& error);

// The text speaks of an authorisation: "AUTH", "auth", "Authorization" or
// "authorization" in it.
bool namesAuthorization(std::string_view text);

// The current row's value of `field` in UTF-8 without leading and trailing
// white space; empty for a null value.
std::string read_trimmed_field(table::ITable& table, const _bstr_t& field);

std::string regenerate_profile_hint();

} // namespace zl::abap::cli
