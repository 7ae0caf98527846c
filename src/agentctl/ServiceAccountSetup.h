#pragma once
// The system account and group the scheduled programs run as, created by
// install when missing. The lookups and the commands go through a seam, so
// tests record the commands instead of creating accounts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::cli {

struct AccountSystem {
    std::function<bool(const std::string& name)> userExists;
    std::function<bool(const std::string& name)> groupExists;
    // Runs argv (no shell) and gives its exit code.
    std::function<int(const std::vector<std::string>& argv)> run;
};

// getpwnam/getgrnam and a spawned process, waited for.
AccountSystem systemAccounts();

// A name useradd takes and no command reads as an option: [a-z_][a-z0-9_-]*,
// at most 32 characters.
bool isValidAccountName(std::string_view name);

// When the account `name` is missing: creates the group `name` (groupadd
// --system) unless it exists, then the account in it (useradd --system
// --no-create-home --shell /usr/sbin/nologin --gid). An existing account is left
// as it is, with its own primary group. AgentException for an invalid name or a
// failing command.
void ensureServiceAccount(const std::string& name, const AccountSystem& system, const util::ILogger& logger);

} // namespace zl::abap::cli
