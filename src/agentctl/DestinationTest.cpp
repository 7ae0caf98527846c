/*
 * Tests one configured SAP destination and prints a report about it. The path runs from the
 * command through the lookup by name to decrypting the credentials, logging on and running the
 * report steps, which share one ReportRun. Failures are sorted on the way: a failed check becomes
 * a warning and the report goes on, a lost connection ends it, and a failed decryption or an
 * unknown name leaves as an exception. The exit code is 0 only when every counted step passed.
 */
#include "CheckReport.h"
#include "CliLogger.h"
#include "DestinationChecks.h"
#include "ExpectedValue.h"
#include "RfcCommands.h"
#include "config/G_Config.h"
#include "config/RfcLookup.h"
#include "config/StoredSecrets.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcConnParams.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"

#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stdexcept>

namespace zl::abap::cli {

namespace {

// Logs which destination failed, without any value, then rethrows the same exception, so the
// caller still has to deal with it.
config::DecryptedRfc decryptDestination(const config::rfc& destination, const config::settings& settings)
{
    try {
        return config::withSecrets(destination, config::decryptValue(destination.username, settings),
                                   config::decryptValue(destination.password, settings));
    } catch (const util::AgentException&) {
        cliLogger()->error("Error decrypting username and/or password for RFC destination: '{}'", destination.name);
        throw;
    }
}

// The one line a failed logon prints.
std::string describe_rfc_error(const rfccpp::R3LibException& error, const config::rfc& destination)
{
    // The two specific exception types are tried before the general text, as both arrive here as
    // R3LibException.
    if (dynamic_cast<const rfccpp::R3LibConnException*>(&error) != nullptr)
        return fmt::format("Cannot reach SAP system {}:{} - check the `hostname` / `sysnr` fields in the `[[rfc]]` "
                           "config entry",
                           destination.hostname, destination.sysnr);
    if (dynamic_cast<const rfccpp::R3LibUserException*>(&error) != nullptr)
        return fmt::format("SAP rejected the credentials for `{}` - check the `client`, `username`, and `password` "
                           "fields in the `[[rfc]]` config entry",
                           destination.name);
    return fmt::format("RFC connection failed: {}", util::describeException(error));
}

// Every step in order; a lost connection leaves as R3LibConnException.
bool runReportSteps(ReportRun& run)
{
    bool passed = true;
    for (const auto& step : reportSteps()) {
        // A step that does not apply is skipped and leaves the result as it was.
        if (step.applies && !step.applies(run))
            continue;
        // A step without a section name runs unguarded: whatever it throws ends the whole loop.
        const bool result =
            step.section.empty() ? step.run(run) : run_rfc_check(step.section, [&] { return step.run(run); });
        // The step has already run by now, so an earlier failure does not keep later steps from
        // running; it only fixes the result at false.
        if (step.counted)
            passed = passed && result;
    }
    return passed;
}

} // namespace

bool run_rfc_check(std::string_view section, const std::function<bool()>& check)
{
    try {
        return check();
    } catch (const rfccpp::R3LibConnException&) {
        throw;
    } catch (const std::exception& e) {
        // A backend failure says what failed and why before the standard text.
        if (const auto* backend = dynamic_cast<const BadExpectedAccess*>(&e); backend && !backend->failure().empty())
            printPlainCheckLine(backend->failure());
        print_check_line(CheckSeverity::Warning, "    ",
                         fmt::format("{}: {}; subsequent checks for this RFC continue", section, e.what()));
        return false;
    }
}

int cmd_rfc_test(const CommandOptions& options)
{
    if (options.count("name") == 0) {
        cliLogger()->error("Missing required argument: name");
        return 1;
    }
    return test_rfc_by_name(options["name"].as<std::string>(), config::getG_Config());
}

int test_rfc_by_name(std::string_view name, const config::G_Config& config)
{
    // The first entry with the exact name is tested; an unknown name throws instead of returning
    // an exit code.
    for (const auto& destination : config.rfc)
        if (destination.name == name)
            return test_rfc_destination(destination, config);
    throw std::invalid_argument(fmt::format("RFC not found: {}", name));
}

int test_rfc_destination(const config::rfc& destination, const config::G_Config& config)
{
    const auto logger = cliLogger();
    logger->info("Testing rfc: {}", destination.name);
    const auto start = std::chrono::steady_clock::now();

    // Closed by its destructor on every way out.
    rfccpp::RfcConn connection(cliSpdLogger());
    connection.retryOnce = true;
    // Outside the try block, so a decryption failure passes to the caller and prints no result
    // line here.
    const config::DecryptedRfc decrypted = decryptDestination(destination, config.settings);
    try {
        connection.setConnectionParams(rfccpp::toRfcConnParams(decrypted));
    } catch (const rfccpp::R3LibException& e) {
        print_check_line(CheckSeverity::Error, "  ", describe_rfc_error(e, destination));
        return 1;
    }
    printGreen("  Connected\n");

    // Holds references to the connection and the decrypted destination, so both must outlive it.
    // Findings such as `addonInstalled` travel from earlier steps to later ones through it.
    ReportRun run{connection, config, decrypted, logger};
    bool passed = false;
    try {
        passed = runReportSteps(run);
    } catch (const rfccpp::R3LibConnException&) {
        print_check_line(CheckSeverity::Error, "  ", "Connection lost while running RFC checks; aborting remaining checks");
        return 1;
    }
    // Cutting to milliseconds limits the fraction to three digits: 1234 ms prints as 00:00:01.234.
    logger->debug("Time taken: {:%T}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start));
    return passed ? 0 : 1;
}

} // namespace zl::abap::cli
