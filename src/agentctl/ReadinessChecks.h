#pragma once
// The sections of the destination test that tell whether an SAP system is
// ready for the agent: its ABAP add-on and version, the dictionary tables it
// reads, ENHINCINX, and the call monitor SCMON.
#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zl::abap::rfccpp {
class RfcConn;
struct RfcFunctionProbeResult;
} // namespace zl::abap::rfccpp

namespace zl::abap::cli {

struct AddonVersion {
    std::string release;
    std::string extRelease;
};

inline constexpr std::string_view kMinimumAddonRelease = "100_700";
inline constexpr std::string_view kMinimumAddonExtRelease = "0001";

inline constexpr std::array<std::string_view, 21> requiredDdicTables{
    "DD03L",  "O2APPL", "SCMON_CONFIG", "SCMON_VDATA", "SPROXREG", "TADIR",     "TDEVC",
    "TFDIR",  "TMDIR",  "TRDIR",        "TSTC",        "TSTCP",    "TTZCU",     "UST04",
    "UST10C", "UST10S", "UST12",        "WBCROSSGT",   "WBCROSSI", "WDY_COMPONENT", "CVERS"};

// The add-on's CVERS row (component CORVA), or why it cannot be read.
std::expected<AddonVersion, std::string> readAddonVersion(rfccpp::RfcConn& connection);
// (release, extRelease) as numbers: RELEASE's digits with underscores skipped,
// EXTRELEASE digits only; nothing for any other text.
std::optional<std::pair<int, int>> parseAddonVersion(const AddonVersion& version);
bool meetsMinimumAddonVersion(const AddonVersion& version);

// The probe failed for lack of authorisation rather than a missing module.
bool isAuthorizationProbeFailure(const rfccpp::RfcFunctionProbeResult& probe);

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

bool test_addon_installed(rfccpp::RfcConn& connection);
bool test_addon_version(rfccpp::RfcConn& connection);
bool test_required_tables(rfccpp::RfcConn& connection);
// Informative only: always true.
bool test_enhincinx_access(rfccpp::RfcConn& connection);
// Today is the UTC day of `now`.
bool test_scmon_running(rfccpp::RfcConn& connection, const SystemClock& now = std::chrono::system_clock::now);
bool test_scmon_collect(rfccpp::RfcConn& connection);

} // namespace zl::abap::cli
