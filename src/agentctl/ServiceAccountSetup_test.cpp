// Creating the service account and its group, through a seam that records the
// commands.
#include "CliLogger.h"
#include "ServiceAccountSetup.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/ServiceAccount.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

namespace zl::abap::cli {
namespace {

using Argv = std::vector<std::string>;

// Plays the machine for the tests. The test fills users and groups, and running a command changes
// neither, so the lookups keep giving the starting state. With exitCode at 0 a command succeeds.
struct RecordedAccounts {
    std::set<std::string> users;
    std::set<std::string> groups;
    std::vector<Argv> commands;
    int exitCode = 0;

    // The lambdas capture this, so the object must stay alive and in place while the returned
    // AccountSystem is in use.
    AccountSystem system()
    {
        return {[this](const std::string& name) { return users.contains(name); },
                [this](const std::string& name) { return groups.contains(name); },
                [this](const Argv& argv) {
                    // Recorded before the exit code is returned, so a failing command is counted
                    // too.
                    commands.push_back(argv);
                    return exitCode;
                }};
    }
};

TEST(ServiceAccountSetup, CreatesOnlyWhatIsMissingAndNeverAGroupForAnExistingAccount)
{
    const Argv groupadd{"groupadd", "--system", "zephlane"};
    // The first zephlane is the value of --gid, the second the account itself.
    const Argv useradd{"useradd",           "--system", "--no-create-home", "--shell",
                       "/usr/sbin/nologin", "--gid",    "zephlane",         "zephlane"};
    struct Case {
        bool user;
        bool group;
        std::vector<Argv> expected;
    };
    for (const auto& c : std::vector<Case>{{false, false, {groupadd, useradd}},
                                           {true, false, {}}, // e.g. nobody, whose group is nogroup
                                           {false, true, {useradd}},
                                           {true, true, {}}}) {
        RecordedAccounts accounts;
        if (c.user)
            accounts.users.insert("zephlane");
        if (c.group)
            accounts.groups.insert("zephlane");
        ensureServiceAccount("zephlane", accounts.system(), *cliLogger());
        // The comparison covers the order as well: groupadd has to come first, because useradd
        // --gid names a group that must exist.
        EXPECT_EQ(accounts.commands, c.expected) << c.user << c.group;
    }
}

TEST(ServiceAccountSetup, AFailingCommandStopsTheSetup)
{
    RecordedAccounts accounts;
    accounts.exitCode = 9;
    EXPECT_THROW(ensureServiceAccount("zephlane", accounts.system(), *cliLogger()), util::AgentException);
    // groupadd gives 9, so useradd is not tried.
    EXPECT_EQ(accounts.commands.size(), 1U);
}

TEST(ServiceAccountSetup, NamesThatAreNotAccountNamesAreRefusedBeforeAnyCommand)
{
    // Each name breaks a rule: empty, a leading dash, an upper-case letter, a space, a slash, 33
    // characters where 32 are allowed, a leading digit.
    for (const std::string& name :
         std::vector<std::string>{"", "-oroot", "Zephlane", "a b", "x/y", std::string(33, 'a'), "9lives"}) {
        RecordedAccounts accounts;
        EXPECT_FALSE(isValidAccountName(name)) << name;
        EXPECT_THROW(ensureServiceAccount(name, accounts.system(), *cliLogger()), util::AgentException) << name;
        EXPECT_TRUE(accounts.commands.empty()) << name;
    }
    for (const std::string name : {"zephlane", "_agent", "zl-svc_2"})
        EXPECT_TRUE(isValidAccountName(name)) << name;
}

TEST(ServiceAccountSetup, TheNameComesFromTheEnvironmentWithADefault)
{
    const char* saved = std::getenv("ZL_SERVICE_ACCOUNT");
    // Copied because setenv and unsetenv may invalidate the pointer getenv gave; after this, saved
    // is just compared with null.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::unsetenv("ZL_SERVICE_ACCOUNT");
    EXPECT_EQ(util::serviceAccountName(), "zephlane");
    ::setenv("ZL_SERVICE_ACCOUNT", "", 1);
    // A variable set to the empty string counts as not set.
    EXPECT_EQ(util::serviceAccountName(), "zephlane");
    ::setenv("ZL_SERVICE_ACCOUNT", "agentsvc", 1);
    EXPECT_EQ(util::serviceAccountName(), "agentsvc");
    // The environment is shared by the whole test process, so the starting state is put back,
    // unset included.
    if (saved != nullptr)
        ::setenv("ZL_SERVICE_ACCOUNT", savedValue.c_str(), 1);
    else
        ::unsetenv("ZL_SERVICE_ACCOUNT");
}

} // namespace
} // namespace zl::abap::cli
