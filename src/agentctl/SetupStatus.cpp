/*
 * Builds the health report in three sections from a set of injected checks and turns it into an
 * exit code. The check results go through small row printers, each of which writes its own line or
 * lines, and those that judge something return whether it passed; the section functions combine
 * these answers without letting an early failure hide later rows. StatusPrinter owns the line
 * layout and the colouring and writes to a stream it only refers to. The backend and destination
 * checks print for themselves, so the printer is flushed before they are called.
 */
#include "SetupStatus.h"

#include "AgentTasks.h"
#include "CheckReport.h"
#include "RfcCommands.h"
#include "ZephlaneCommands.h"
#include "config/G_Config.h"
#include "http/AgentVersion.h"
#include "util/TaskScheduler.h"
#include "util/TextConversion.h"
#include "util/WindowsVersion.h"
#include "win/ComError.h"

#include <fmt/color.h>
#include <fmt/format.h>
#include <iostream>
#include <sstream>
#include <tuple>

namespace zl::abap::cli {

namespace status_internal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kSupportedList =
    "Windows Server 2025, Windows Server 2022, Windows 11, Windows 10 version 1903";

// The standard path inserter's form: in double quotes, backslashes doubled.
std::string quoted(const fs::path& path)
{
    // For example, the path C:\zl comes out as "C:\\zl", quotes included.
    std::ostringstream text;
    text << path;
    return text.str();
}

bool isBelow(const util::FileVersion& version, const util::FileVersion& minimum)
{
    // The tuples compare part by part from the left, and the first difference decides. So
    // 7540.626.99.65535 is below 7540.627.34.61337 because 626 < 627, and 7541.0.0.0 is not below
    // it.
    return std::tie(version.major, version.minor, version.build, version.revision) <
           std::tie(minimum.major, minimum.minor, minimum.build, minimum.revision);
}

std::string_view architectureText(RfcArchitecture architecture)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when one is added. Unknown leaves the switch and shares the final return.
    switch (architecture) {
    case RfcArchitecture::X86:
        return "x86";
    case RfcArchitecture::X64:
        return "x64";
    case RfcArchitecture::Arm64:
        return "arm64";
    case RfcArchitecture::Unknown:
        break;
    }
    return "unknown";
}

// Expects at least one of the two rights to be missing. When `first` is held the answer is
// secondName without a look at `second`, so callers test for the complete pair before they ask.
// With read held and write not, the result is "write"; with neither, "read+write".
std::string missingRights(bool first, bool second, std::string_view firstName, std::string_view secondName)
{
    if (first)
        return std::string(secondName);
    if (second)
        return std::string(firstName);
    return fmt::format("{}+{}", firstName, secondName);
}

bool readsAndExecutes(const DirectoryAccess& access) { return access.read && access.execute; }
bool readsAndWrites(const DirectoryAccess& access) { return access.read && access.write; }

// The report's lines on one stream; colour only where the caller allows it.
class StatusPrinter {
public:
    // The stream is held by reference and must outlive the printer.
    StatusPrinter(std::ostream& out, bool colour) : out_(out), colour_(colour) {}

    void line(std::string_view text) { out_ << text << '\n'; }
    void title(std::string_view title) { out_ << "== " << title << " ==\n"; }

    void error(std::string_view name, std::string_view text)
    {
        out_ << kIndent << paint("Error:", fmt::rgb(255, 0, 0)) << ' ' << name << " - " << text << '\n';
    }

    void warning(std::string_view name, std::string_view text)
    {
        out_ << kIndent << paint("Warning:", fmt::rgb(255, 255, 0)) << ' ' << name << " - " << text << '\n';
    }

    void ok(std::string_view name, std::string_view rest)
    {
        out_ << kIndent << name << ": " << paint("OK", fmt::rgb(0, 128, 0)) << rest << '\n';
    }

    void green(std::string_view text) { out_ << paint(text, fmt::rgb(0, 128, 0)) << '\n'; }

    // Lines that the backend and destination tests print themselves come after ours.
    void flush() { out_.flush(); }

private:
    std::string paint(std::string_view text, fmt::rgb colour) const
    {
        // The escape codes and the reset enclose just `text`, so what follows on the same line
        // keeps the terminal's own colour.
        return colour_ ? fmt::format(fmt::fg(colour), "{}", text) : std::string(text);
    }

    std::ostream& out_;
    bool colour_;
};

bool printInstallAccess(StatusPrinter& print, const AgentStatus& status)
{
    constexpr std::string_view name = "Install directory access";
    // A probe that failed holds an error text in place of rights. Both sides are tested here
    // before either is dereferenced below, and both failures are printed. If just one probe
    // failed, the rights found for the other account are not reported.
    if (!status.operatorAccess || !status.networkServiceAccess) {
        if (!status.operatorAccess)
            print.error(name, status.operatorAccess.error());
        if (!status.networkServiceAccess)
            print.error(name, status.networkServiceAccess.error());
        return false;
    }
    const auto path = quoted(status.install);
    // Write access is not asked for here: the install directory needs read and execute for both
    // accounts, unlike the data directories in printAccessRow.
    if (readsAndExecutes(*status.operatorAccess) && readsAndExecutes(*status.networkServiceAccess)) {
        print.ok(name, " - current operator and NETWORK SERVICE can read+execute " + path);
        return true;
    }
    if (!readsAndExecutes(*status.operatorAccess))
        print.error(name, "current operator missing " + missingReadExecute(*status.operatorAccess) + " on " + path);
    if (!readsAndExecutes(*status.networkServiceAccess))
        print.error(name,
                    "NETWORK SERVICE missing " + missingReadExecute(*status.networkServiceAccess) + " on " + path);
    return false;
}

// Returns nothing on purpose of the verdict: the INFO line cannot make the agent section fail.
void printWritableAccounts(StatusPrinter& print, const AgentStatus& status)
{
    if (status.writableAccounts.empty())
        return;
    print.line(fmt::format("{}Install directory access: INFO - {} has write access; this can be a leftover "
                           "install-dir ACE from a pre-ZLDEV-26588 install. The agent will continue working either "
                           "way.",
                           kIndent, fmt::join(status.writableAccounts, ", ")));
}

bool printExecutables(StatusPrinter& print, const Probed<ExecutableCheck>& executables)
{
    if (!executables) {
        print.error("Executable directory", executables.error());
        return false;
    }
    const auto& check = *executables;
    const auto directory = quoted(check.executableDirectory);
    // A mismatch does not end the function. The programs are still looked up, so one run can show
    // both a wrong directory and a missing program.
    if (check.installMatches)
        print.ok("Executable directory", " - config install matches current executable directory " + directory);
    else
        print.error("Executable directory", "config install " + quoted(check.install) +
                                                " does not match current executable directory " + directory);
    bool allExist = true;
    for (const auto& entry : check.executables) {
        if (entry.exists)
            continue;
        allExist = false;
        print.error("Required executable", "missing " + entry.name + " at " + quoted(entry.path));
    }
    // Names the first two entries by index, so the list must hold at least two, and their order
    // sets the wording, such as "watcher and sweeper". Nothing is printed here after a missing
    // program, since each of those already has its own row.
    if (allExist)
        print.ok("Required executables", fmt::format(" - {} and {} exist in {}", check.executables[0].name,
                                                     check.executables[1].name, directory));
    return check.installMatches && allExist;
}

bool printAccessRow(StatusPrinter& print, const AccessRow& row)
{
    // An error text means the probe gave no usable answer, so it comes before the rights, which
    // are not looked at in that case.
    if (row.error) {
        print.error(row.name, *row.error);
        return false;
    }
    const auto path = quoted(row.path);
    if (readsAndWrites(row.currentOperator) && readsAndWrites(row.networkService)) {
        print.ok(row.name, " - current operator and NETWORK SERVICE can read+write " + path);
        return true;
    }
    if (!readsAndWrites(row.currentOperator))
        print.error(row.name, "current operator missing " + missingReadWrite(row.currentOperator) + " on " + path);
    if (!readsAndWrites(row.networkService))
        print.error(row.name, "NETWORK SERVICE missing " + missingReadWrite(row.networkService) + " on " + path);
    return false;
}

bool printCustomUserdata(StatusPrinter& print, const Probed<CustomUserdata>& userdata)
{
    constexpr std::string_view name = "Custom userdata access";
    if (!userdata) {
        print.error(name, userdata.error());
        return false;
    }
    // For the default location the stored rights are ignored and the row passes. A custom
    // directory is judged by the NETWORK SERVICE rights alone; the operator has no part in this
    // row.
    if (userdata->isDefault) {
        print.line(fmt::format("{}{}: default / n/a - configured userdata is under ProgramData", kIndent, name));
        return true;
    }
    const auto path = quoted(userdata->path);
    if (readsAndWrites(userdata->networkService)) {
        print.ok(name, " - NETWORK SERVICE can read+write " + path);
        return true;
    }
    print.error(name, "NETWORK SERVICE missing " + missingReadWrite(userdata->networkService) + " on " + path);
    return false;
}

// Checks run from the most basic to the most specific, and the first failure ends the row: probe
// error, missing file, architecture, absent version, version below the minimum. Later steps rely
// on the earlier ones, as the minimum test dereferences the version that the step before it has
// proved present.
bool printRfcLibrary(StatusPrinter& print, const Probed<RfcLibraryInfo>& library)
{
    constexpr std::string_view name = kRfcLibraryName;
    if (!library) {
        print.error(name, library.error());
        return false;
    }
    const auto path = quoted(library->path);
    if (!library->found) {
        print.error(name, "missing at " + path);
        return false;
    }
    const auto architecture = architectureText(library->architecture);
    // Architecture comes before the version, so the version may still be absent here and is then
    // printed as "unknown". An arm64 library without a version is reported as the wrong
    // architecture, not as lacking a version resource.
    if (library->architecture != RfcArchitecture::X64) {
        print.error(name, fmt::format("expected x64, detected {}, version {} at {}", architecture,
                                      library->version ? library->version->text() : "unknown", path));
        return false;
    }
    if (!library->version) {
        print.error(name, fmt::format("version resource missing, detected {} at {}", architecture, path));
        return false;
    }
    if (isBelow(*library->version, kMinimumRfcLibraryVersion)) {
        print.error(name, fmt::format("version {} is below minimum {}, detected {} at {}",
                                      library->version->text(), kMinimumRfcLibraryVersion.text(),
                                      architecture, path));
        return false;
    }
    print.ok(name, fmt::format(" - detected {}, version {} at {}", architecture, library->version->text(), path));
    return true;
}

bool printFileSystemChecks(StatusPrinter& print, const AgentStatus& status)
{
    bool passed = printInstallAccess(print, status);
    printWritableAccounts(print, status);
    // The call stands to the left of && here and in the lines below. With `passed` first, a
    // failure would short-circuit the remaining calls and their rows would vanish from the report.
    passed = printExecutables(print, status.executables) && passed;
    for (const auto& row : status.accessRows)
        passed = printAccessRow(print, row) && passed;
    passed = printCustomUserdata(print, status.customUserdata) && passed;
    passed = printRfcLibrary(print, status.rfcLibrary) && passed;
    return passed;
}

bool printTaskScheduler(StatusPrinter& print, const StatusChecks& checks)
{
    constexpr std::string_view name = "Task Scheduler";
    TaskSchedulerCheck result;
    // A check can fail by throwing or by returning an error text; both end as the same kind of
    // error row and a failed section.
    try {
        result = checks.taskScheduler();
    } catch (const std::exception& error) {
        print.error(name, error.what());
        return false;
    }
    if (result.error) {
        print.error(name, *result.error);
        return false;
    }
    // Inactive timers give a warning but still count as passed, so such a machine can exit with 0.
    if (!result.timersActive) {
        print.warning(name, "systemd is not running: the agent's tasks are registered but will not run until it "
                            "runs");
        return true;
    }
    print.ok(name, " - service is reachable");
    return true;
}

bool reportAgent(StatusPrinter& print, const StatusChecks& checks)
{
    print.line(fmt::format("{}Agent version: {}", kIndent, http::agentVersion));
    const std::string windows = checks.windowsVersion();
    if (windows.empty())
        print.line(fmt::format("{}Detected Windows version: older than supported ({})", kIndent, kSupportedList));
    else
        print.line(fmt::format("{}Detected Windows version: {}", kIndent, windows));

    // Starts as false so that an exception from agentStatus, which skips the assignment, counts as
    // a failure. The exception takes the place of the file system rows still to come, and the Task
    // Scheduler row is printed regardless.
    bool passed = false;
    try {
        const AgentStatus status = checks.agentStatus();
        passed = printFileSystemChecks(print, status);
    } catch (const std::exception& error) {
        print.error("Install directory access", error.what());
    }
    passed = printTaskScheduler(print, checks) && passed;
    if (passed)
        print.green(fmt::format("{}Agent checks succeeded.", kIndent));
    return passed;
}

bool reportZephlane(StatusPrinter& print, const config::G_Config& config, const StatusChecks& checks)
{
    // The section title may still sit in the stream's buffer; without the flush, text the backend
    // check writes by another route could appear above it.
    print.flush();
    try {
        return checks.backend(config, kIndent) == 0;
    } catch (const std::exception& error) {
        print.line(fmt::format("{}Zephlane check failed: {}", kIndent, error.what()));
        return false;
    }
}

bool reportDestinations(StatusPrinter& print, const config::G_Config& config, const StatusChecks& checks)
{
    if (config.rfc.empty()) {
        print.line(fmt::format("{}no RFCs configured", kIndent));
        return true;
    }
    bool passed = true;
    // Each destination is run whatever the ones before it gave. The try sits inside the loop, so
    // an exception fails that destination and the next one still gets its turn.
    for (const auto& destination : config.rfc) {
        print.line("");
        print.line(fmt::format("{}----------", kIndent));
        print.line(fmt::format("{}RFC destination: {}", kIndent, destination.name));
        print.flush();
        try {
            // The check is called before `passed` is consulted; the other way round, one failure
            // would stop the remaining destinations from being tested.
            passed = checks.destination(destination, config) == 0 && passed;
        } catch (const std::exception& error) {
            print.line(fmt::format("{}RFC check failed for '{}': {}", kIndent, destination.name, error.what()));
            passed = false;
        }
    }
    return passed;
}

} // namespace

std::string missingReadExecute(const DirectoryAccess& access)
{
    return missingRights(access.read, access.execute, "read", "execute");
}

std::string missingReadWrite(const DirectoryAccess& access)
{
    return missingRights(access.read, access.write, "read", "write");
}

TaskSchedulerCheck checkTaskScheduler()
{
    try {
        const auto service = util::connectTaskService(agentTaskEnvironment());
        // The folder itself is not used. The call is there to fail when the service connects but
        // its root folder cannot be opened.
        util::getRootTaskFolder(service);
        return {std::nullopt, service.timersActive()};
    } catch (const _com_error& error) {
        // The `true` carries no meaning beside an error, because printTaskScheduler looks at the
        // error first. Exceptions of other types are not caught here and become a row in that
        // function's own handler.
        return {util::toUtf8(error.ErrorMessage()), true};
    }
}

StatusChecks realStatusChecks()
{
    // The lambdas fill the struct by position, so they must keep the order in which StatusChecks
    // declares its fields.
    return {
        [] { return util::requireSupportedWindowsVersion(); },
        [] { return collectAgentStatus(); },
        [] { return checkTaskScheduler(); },
        [](const config::G_Config& config, std::string_view indent) {
            return test_zephlane_connection(config, indent);
        },
        [](const config::rfc& destination, const config::G_Config& config) {
            return test_rfc_destination(destination, config);
        },
    };
}

// Each section's result is stored before the three are combined. Joining the calls themselves with
// && would drop the later sections after the first failure.
int reportSetupStatus(const config::G_Config& config, const StatusChecks& checks, std::ostream& out, bool colour)
{
    StatusPrinter print(out, colour);
    print.line("");
    print.title("Agent");
    const bool agent = reportAgent(print, checks);
    print.line("");
    print.title("Zephlane");
    const bool zephlane = reportZephlane(print, config, checks);
    print.line("");
    print.title("RFC destinations");
    const bool destinations = reportDestinations(print, config, checks);
    print.flush();
    return agent && zephlane && destinations ? 0 : 1;
}

} // namespace status_internal

int cmd_setup_status(const CommandOptions&)
{
    return status_internal::reportSetupStatus(config::getG_Config(), status_internal::realStatusChecks(), std::cout,
                                              reportColoursOn());
}

} // namespace zl::abap::cli
