#pragma once
// The sections of the destination test and what runs them: each section prints
// its own lines and returns whether it passed; the runner turns a failure into
// a warning line, except a lost connection, which ends the report.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace zl::abap::config {
struct DecryptedRfc;
struct G_Config;
} // namespace zl::abap::config
namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::cli {

// What the sections of one report work on, and what earlier sections found.
struct ReportRun {
    rfccpp::RfcConn& connection;
    const config::G_Config& config;
    const config::DecryptedRfc& destination;
    std::shared_ptr<util::ILogger> logger;
    bool addonInstalled = false;
};

// One step of the report, in the order of the step list.
struct ReportStep {
    // The name the runner's warning gives; empty for a step run without the
    // runner (a heading).
    std::string_view section;
    std::function<bool(ReportRun&)> run;
    // Whether the result joins the report's result.
    bool counted = true;
    // Whether the step runs at all; empty: always.
    std::function<bool(const ReportRun&)> applies = {};
};

// The report's steps in order.
std::span<const ReportStep> reportSteps();

// The section's result; any failure but a lost connection (R3LibConnException,
// passed on) prints "    Warning: {section}: {text}; subsequent checks for this
// RFC continue" and gives false.
bool run_rfc_check(std::string_view section, const std::function<bool()>& check);

bool test_system_info(const rfccpp::RfcConn& connection);
bool test_system_time_details(rfccpp::RfcConn& connection, const std::shared_ptr<util::ILogger>& logger);
bool test_zephlane_clock_sync(const config::G_Config& config);

} // namespace zl::abap::cli
