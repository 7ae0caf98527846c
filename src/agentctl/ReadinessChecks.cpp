/*
 * Examines a connected SAP system section by section, printing a heading and result lines and
 * returning whether the section passes. A finding printed as a warning still returns true; one
 * printed as an error returns false. The version check works in stages: the CVERS row is read as
 * text, its two parts become numbers, and the pair is compared with the minimum. A lost connection
 * is treated differently by section: the version and ENHINCINX row reads turn it into a warning,
 * while the SCMON sections let it escape to the caller.
 */
#include "ReadinessChecks.h"

#include "CheckReport.h"
#include "CliLogger.h"
#include "SapTableRows.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcScmonCollector.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <charconv>
#include <fmt/format.h>
#include <vector>

namespace zl::abap::cli {

using namespace std::chrono;

namespace {

constexpr const wchar_t* kAddonTableReader = L"/CORVA/RFC_GET_TABLE_DATA";

void printLine(CheckSeverity severity, std::string_view text)
{
    print_check_line(severity, kCheckIndent, text);
}

// The digits as one number; nothing for an empty text or one too large.
std::optional<int> numberOf(std::string_view digits)
{
    int value = 0;
    if (digits.empty())
        return std::nullopt;
    // from_chars stops without an error at the first character that is no digit, so the end
    // pointer is compared too: "12a" gives nothing instead of 12. A number beyond int sets the
    // error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

bool allDigits(std::string_view text)
{
    // An empty text passes, since there is no character to fail; the callers rule it out through
    // numberOf or a length check.
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string readFailureText(const std::exception& error, std::string_view table)
{
    // Tested first so that a denial gets the same short wording whatever type of exception carries
    // it.
    if (classifyCheckError(error) == CheckErrorKind::AuthorizationDenied)
        return fmt::format("authorization denied while reading SAP table {}", table);
    if (const auto* agent = dynamic_cast<const util::AgentException*>(&error))
        return util::describeException(*agent);
    return error.what();
}

void warnEnhincinx(std::string_view reason)
{
    printLine(CheckSeverity::Warning,
              fmt::format("ENHINCINX not accessible: {}. Grant S_TABU_NAM read access to ENHINCINX to enable ENHO "
                          "enhancement tracking as non-code changes.",
                          reason));
}

std::string activateHint()
{
    return fmt::format("Activate SCMON: {}", scmonSetupDocLink);
}

// The rows of SCMON_CONFIG printed; the last DEACTIVATE_ON value, if any.
std::optional<std::string> printScmonConfig(rfccpp::RfcConn& connection)
{
    std::optional<std::string> deactivateOn;
    readSapRows(connection, L"SCMON_CONFIG", {L"CONFIG_KEY", L"CONFIG_VALUE"}, {}, [&](table::ITable& row) {
        const auto key = read_trimmed_field(row, L"CONFIG_KEY");
        auto value = read_trimmed_field(row, L"CONFIG_VALUE");
        printPlainCheckLine(fmt::format("{}: {}", key, value));
        // Comes after the print because the value is moved from here. A later DEACTIVATE_ON row
        // overwrites an earlier one, and an entry with an empty value still counts as found.
        if (key == "DEACTIVATE_ON")
            deactivateOn = std::move(value);
    });
    return deactivateOn;
}

} // namespace

std::expected<AddonVersion, std::string> readAddonVersion(rfccpp::RfcConn& connection)
{
    try {
        std::optional<AddonVersion> first;
        readSapRows(connection, L"CVERS", {L"RELEASE", L"EXTRELEASE"}, {{L"COMPONENT", "CORVA"}},
                    [&](table::ITable& row) {
                        // Later rows for the component are ignored; the first one read decides.
                        if (!first)
                            first = AddonVersion{read_trimmed_field(row, L"RELEASE"),
                                                 read_trimmed_field(row, L"EXTRELEASE")};
                    });
        if (!first)
            return std::unexpected(fmt::format("component {} not found", "CORVA"));
        if (first->release.empty() || first->extRelease.empty())
            return std::unexpected(std::string("RELEASE or EXTRELEASE is empty"));
        return *first;
    } catch (const std::exception& e) {
        // A lost connection ends as error text here like other exceptions of the read, so the
        // caller can go on with a warning.
        return std::unexpected(readFailureText(e, "CVERS"));
    }
}

std::optional<std::pair<int, int>> parseAddonVersion(const AddonVersion& version)
{
    std::string releaseDigits;
    for (const char c : version.release) {
        // Dropping the underscore joins the groups into one number: "100_700" becomes 100700. The
        // grouping itself is lost, so "1007_00" would give the same.
        if (c == '_')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        releaseDigits += c;
    }
    // Needed before numberOf, which would accept a leading minus sign in "-1". An empty text gets
    // past this test and is refused by numberOf, as is a release made of underscores alone.
    if (!allDigits(version.extRelease))
        return std::nullopt;
    const auto release = numberOf(releaseDigits);
    const auto extRelease = numberOf(version.extRelease);
    if (!release || !extRelease)
        return std::nullopt;
    return std::pair{*release, *extRelease};
}

bool meetsMinimumAddonVersion(const AddonVersion& version)
{
    const auto installed = parseAddonVersion(version);
    const auto minimum =
        parseAddonVersion({std::string(kMinimumAddonRelease), std::string(kMinimumAddonExtRelease)});
    // Pairs compare by release first and by extRelease on a tie. With the minimum at (100700, 1),
    // "100_700" with "0000" gives (100700, 0) and fails, while "100_701" with "0000" passes. A
    // version that cannot be parsed counts as too old. The minimum is dereferenced unchecked, so
    // both constants must stay parseable.
    return installed && *installed >= *minimum;
}

bool isAuthorizationProbeFailure(const rfccpp::RfcFunctionProbeResult& probe)
{
    return probe.group == EXTERNAL_AUTHORIZATION_FAILURE || namesAuthorization(util::toUtf8(probe.key)) ||
           namesAuthorization(util::toUtf8(probe.message));
}

bool test_addon_installed(rfccpp::RfcConn& connection)
{
    printReportHeading("Zephlane ABAP add-on");
    const auto probe = connection.tryRfcFUNCExist(kAddonTableReader);
    if (probe.found) {
        printLine(CheckSeverity::Ok, "Installed");
        return true;
    }
    if (isAuthorizationProbeFailure(probe)) {
        printLine(CheckSeverity::Warning, "Cannot determine - authorization denied for /CORVA/RFC_GET_TABLE_DATA; "
                                          "check S_RFC for the Zephlane service user");
        // An undecided answer passes. The report stores this result as addonInstalled, so the
        // version section still runs.
        return true;
    }
    printLine(CheckSeverity::Error,
              fmt::format("Not installed - install the Zephlane ABAP add-on transport in this system: {}",
                          addonInstallDocLink));
    return false;
}

bool test_addon_version(rfccpp::RfcConn& connection)
{
    printReportHeading("Zephlane ABAP add-on version");
    const auto version = readAddonVersion(connection);
    // A version that could not be read is a warning. One that was read but does not parse, such as
    // "100_7O0" with a letter O, goes on to the comparison and ends as an error.
    if (!version) {
        printLine(CheckSeverity::Warning, fmt::format("Add-on version not readable from CVERS: {}", version.error()));
        return true;
    }
    if (meetsMinimumAddonVersion(*version)) {
        printLine(CheckSeverity::Ok,
                  fmt::format("Installed version: RELEASE={} EXTRELEASE={} (minimum supported RELEASE={} "
                              "EXTRELEASE={})",
                              version->release, version->extRelease, kMinimumAddonRelease, kMinimumAddonExtRelease));
        return true;
    }
    printLine(CheckSeverity::Error,
              fmt::format("Installed version is below the minimum supported add-on version: RELEASE={} "
                          "EXTRELEASE={}; minimum RELEASE={} EXTRELEASE={}",
                          version->release, version->extRelease, kMinimumAddonRelease, kMinimumAddonExtRelease));
    return false;
}

bool test_required_tables(rfccpp::RfcConn& connection)
{
    printReportHeading("Required tables in DDIC");
    // Missing names are gathered before printing, so the error line comes once and ahead of them,
    // in the order of requiredDdicTables. The views point at string literals and stay valid.
    std::vector<std::string_view> missing;
    for (const auto table : requiredDdicTables)
        if (!connection.doesRfcTABLExist(util::toBstr(table)))
            missing.push_back(table);
    if (missing.empty()) {
        printLine(CheckSeverity::Ok, "All required tables present in DDIC");
        return true;
    }
    printLine(CheckSeverity::Error, "Tables not in DDIC:");
    for (const auto table : missing)
        printPlainCheckLine(fmt::format("- {}", table));
    return false;
}

bool test_enhincinx_access(rfccpp::RfcConn& connection)
{
    printReportHeading("ENHINCINX table access (ENHO support)");
    // Stands outside the try: an exception from this lookup leaves the function, unlike one from
    // the row read below.
    if (!connection.doesRfcTABLExist(L"ENHINCINX")) {
        warnEnhincinx("table not found in DDIC");
        return true;
    }
    try {
        // Opening reads the first block of rows.
        readSapRows(connection, L"ENHINCINX", {L"ENHNAME"}, {}, [](table::ITable&) {});
        printLine(CheckSeverity::Ok, "ENHINCINX accessible (ENHO non-code support enabled)");
    } catch (const std::exception& e) {
        // A connection lost during the read also lands here and becomes a warning with the
        // exception's own text.
        warnEnhincinx(classifyCheckError(e) == CheckErrorKind::AuthorizationDenied
                          ? "authorization denied while reading SAP table ENHINCINX"
                          : e.what());
    }
    return true;
}

bool test_scmon_running(rfccpp::RfcConn& connection, const SystemClock& now)
{
    printReportHeading("SCMON Configuration");
    std::optional<std::string> deactivateOn;
    try {
        deactivateOn = printScmonConfig(connection);
    } catch (const std::exception& e) {
        const auto kind = classifyCheckError(e);
        // Rethrown before a verdict is printed, because a broken connection says nothing about the
        // state of SCMON.
        if (kind == CheckErrorKind::ConnectionLost)
            throw;
        if (kind == CheckErrorKind::AuthorizationDenied)
            print_check_message({CheckSeverity::Error,
                                 fmt::format("SCMON not running (not authorized to read SCMON_CONFIG: {})", e.what()),
                                 regenerate_profile_hint()});
        else
            print_check_message(
                {CheckSeverity::Error, fmt::format("SCMON not running (could not read SCMON_CONFIG: {})", e.what()),
                 fmt::format("If SCMON has not been configured yet, see: {}", scmonSetupDocLink)});
        return false;
    }
    if (!deactivateOn) {
        print_check_message(
            {CheckSeverity::Error, "SCMON not running (no DEACTIVATE_ON entry in SCMON_CONFIG)", activateHint()});
        return false;
    }
    // The whole value must be the eight digits of a calendar day.
    const auto parsed = deactivateOn->size() == 8 && allDigits(*deactivateOn)
                            ? util::parseUtc(*deactivateOn, "%Y%m%d")
                            : std::nullopt;
    // Eight digits are not enough: "20261332" has the right shape but names month 13, so parsing
    // gives nothing.
    if (!parsed) {
        print_check_message(
            {CheckSeverity::Error,
             fmt::format("SCMON not running (DEACTIVATE_ON value is not a valid YYYYMMDD date: '{}')", *deactivateOn),
             activateHint()});
        return false;
    }
    const sys_days until = floor<days>(*parsed);
    // Both sides are cut to whole UTC days, so the time of day has no effect. At 23:59 UTC on
    // 2026-12-17 the value 20261217 still passes, because the end day itself counts as active;
    // 20261216 fails.
    const sys_days today = floor<days>(now());
    const std::string untilText = util::formatUtc("%F", sys_seconds(until));
    if (until >= today) {
        print_check_message(
            {CheckSeverity::Ok, fmt::format("SCMON is running and configured to stay active until {}", untilText),
             std::nullopt});
        return true;
    }
    print_check_message({CheckSeverity::Error, fmt::format("SCMON not running (DEACTIVATE_ON {} is in the past)", untilText),
                         activateHint()});
    return false;
}

bool test_scmon_collect(rfccpp::RfcConn& connection)
{
    printReportHeading("SCMON_COLLECT callability");
    try {
        rfccpp::RfcScmonCollector collector(connection, cliLogger());
        collector.call();
        printLine(CheckSeverity::Ok, "SCMON_COLLECT call succeeded");
        return true;
    } catch (const rfccpp::R3LibConnException&) {
        // Handled ahead of the general handler so that a lost connection is not printed as a
        // failed SCMON_COLLECT call.
        throw;
    } catch (const std::exception& e) {
        if (classifyCheckError(e) == CheckErrorKind::AuthorizationDenied) {
            printLine(CheckSeverity::Error, fmt::format("SCMON_COLLECT call rejected (authorization failure): {}", e.what()));
            printPlainCheckLine(regenerate_profile_hint());
        } else {
            printLine(CheckSeverity::Error, fmt::format("SCMON_COLLECT call failed: {}", e.what()));
        }
        return false;
    }
}

} // namespace zl::abap::cli
