// The resource "rfc" and its list, run as the built program.
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"
#include "testing/RfcAgentFixture.h"
#include "util/SecretFingerprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zl::abap::testing::RfcEntry;
using zl::abap::testing::rfcTable;

// Written out a second time because the program runs as a separate process and its own constant is
// local to RfcResource.cpp. Both texts have to change together.
const std::string kRfcUsage =
    "rfc <command> [args]:\ncommands:\n  list : list rfc connections\n  test : test rfc connection\n    --name "
    "<rfc>\n  set  : set rfc connection\n    --name <rfc> : rfc name\n    --hostname <hostname> : rfc hostname\n  "
    "  --sysnr <sysnr>       : rfc system number (instance number)\n    --client <client>     : rfc client\n    "
    "--lang <language>     : rfc login language\n    username and password are entered interactively\n    "
    "(automatically runs 'rfc test --name <rfc>' afterwards to verify the destination)\n  phd  : import "
    "performance history data\n    --qas <rfc> : qas rfc name\n    --prd <rfc> : prd rfc name\n    --dir "
    "<directory> : directory containing usage data to import\n";

struct RfcResource : zl::abap::testing::RfcAgentFixture {
    // The lines of standard output that are not the logger's.
    static std::string plainOutput(const std::string& out)
    {
        std::string plain;
        std::istringstream in(out);
        // Logger lines begin with a level in brackets, such as "[error] ", and are dropped. Any
        // other line starting with "[" would be dropped too, so expected output must not contain
        // one. A last line without a line feed gains one.
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("["))
                plain += line + "\n";
        return plain;
    }
};

TEST_F(RfcResource, HelpIsTheUsageTextByteForByte)
{
    writeConfig();
    // Pins the length separately, so that an edit made alike in both copies of the text is still
    // noticed.
    EXPECT_EQ(kRfcUsage.size(), 662U);
    const auto help = run({"rfc", "help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(plainOutput(help.out), kRfcUsage);
    // "help" is matched by case, while the words of the command table are not, so this is an
    // unknown command and prints no usage.
    const auto upper = run({"rfc", "HELP"});
    EXPECT_EQ(upper.exitCode, 1);
    EXPECT_THAT(upper.err, HasSubstr("[error] Unknown rfc command\n"));
    EXPECT_THAT(upper.out, Not(HasSubstr("commands:")));
    // Without a command word the lookup finds no row, which gives the same error as a wrong word.
    const auto none = run({"rfc"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("[error] Unknown rfc command\n"));
}

TEST_F(RfcResource, CommandWordsIgnoreCaseAndCredentialOptionsChangeNothing)
{
    writeConfig();
    // The options parse, yet the listing shows the stored user TESTER and not "x".
    const auto list = run({"rfc", "LIST", "--username", "x", "--password", "y"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("Username    : TESTER\n"));
    // The same for a command that logs on, this time with the short forms `-n`, `-u` and `-p`.
    const auto test = run({"rfc", "Test", "-n", "QAS_100", "-u", "x", "-p", "y"});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    EXPECT_THAT(test.out, HasSubstr("  Connected\n"));
}

// The options are parsed before the try block of cmd_rfc, so the error reaches the program's
// entry, which adds the "Command line error" prefix and the hint about `--help`.
TEST_F(RfcResource, AnUndeclaredOptionIsTheEntrysCommandLineError)
{
    writeConfig();
    const auto result = run({"rfc", "list", "--bogus", "1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("[error] Command line error: unrecognised option '--bogus'\n"));
    EXPECT_THAT(result.out, HasSubstr("Run agentctl --help for usage information\n"));
    // The parse fails before the command is looked up, so not even the first destination is
    // printed.
    EXPECT_THAT(result.out, Not(HasSubstr("Name        :")));
}

TEST_F(RfcResource, ListPrintsEightLinesPerDestination)
{
    struct Case {
        const char* what;
        bool withKey;
    };
    // The key decides how the password line looks, so the same two destinations are listed once
    // without and once with one.
    for (const Case c : {Case{"no key", false}, Case{"with a key", true}}) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and kept alive until the program has run, since the run needs it
        // to read what was encrypted here.
        crypto::testing::TempMachineKey machineKey;
        machineKey.use(dir.path() / "machine.key");
        config::settings settings;
        std::string settingsText = "[settings]\ninstall = '/opt/agent'\nuserdata = '/srv/agent'\nkey = ''\niv = ''\n";
        if (c.withKey) {
            const auto keys = crypto::testing::newKeySettings();
            settings.key = crypto::ProtectedHexStr{keys.key};
            settings.iv = keys.iv;
            settingsText = fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '/srv/agent'\nkey = '{}'\n"
                                       "iv = '{}'\n",
                                       keys.key, keys.iv);
        }
        // Fields not named here keep the defaults of RfcEntry: QAS_100, sapqas, 00, 100 and EN, as
        // the expected text below shows.
        const RfcEntry qas{.username = config::encryptSecret("qas-user", settings),
                           .password = config::encryptSecret("qas-pass", settings),
                           .cachedusage = true};
        // `cachedusage` is left at its default, so the two entries cover both "true" and "false".
        const RfcEntry prd{.name = "PRD",
                           .hostname = "sapprd",
                           .sysnr = "01",
                           .username = config::encryptSecret("prd-user", settings),
                           .password = config::encryptSecret("prd-pass", settings),
                           .extra = ""};
        writeConfig({{"settings", settingsText}, {"rfc", rfcTable(qas) + rfcTable(prd)}});
        const auto result = run({"rfc", "list"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Without a key the listing fingerprints the stored password, which then has to be the
        // plain text; with a key it shows a fixed text that reveals nothing about the value.
        const std::string qasPassword = c.withKey ? "****** (Encrypted)" : util::secretFingerprint("qas-pass");
        const std::string prdPassword = c.withKey ? "****** (Encrypted)" : util::secretFingerprint("prd-pass");
        // Compared as a whole: eight lines for each destination with one blank line between them
        // and none after the last, 17 in all.
        EXPECT_EQ(plainOutput(result.out), "Name        : QAS_100\nHostname    : sapqas\nSysnr       : 00\n"
                                           "Client      : 100\nLanguage    : EN\nUsername    : qas-user\n"
                                           "Password    : " +
                                               qasPassword +
                                               "\nCached usage: true\n\n"
                                               "Name        : PRD\nHostname    : sapprd\nSysnr       : 01\n"
                                               "Client      : 100\nLanguage    : EN\nUsername    : prd-user\n"
                                               "Password    : " +
                                               prdPassword + "\nCached usage: false\n");
        // "-pass" occurs in both passwords but in neither user name, so one search over both
        // streams covers the two.
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("-pass")));
    }
}

// The program flushes the connection lines of an entry before it decrypts the user name, so the
// bad entry appears by name and then breaks off.
TEST_F(RfcResource, AnUndecryptableUserNameEndsTheListAtItsEntry)
{
    crypto::testing::TempMachineKey machineKey;
    machineKey.use(dir.path() / "machine.key");
    const auto keys = crypto::testing::newKeySettings();
    config::settings settings;
    settings.key = crypto::ProtectedHexStr{keys.key};
    settings.iv = keys.iv;
    // The listing does not decrypt passwords when there is a key, so "00" cannot cause the
    // failure.
    const RfcEntry good{.username = config::encryptSecret("qas-user", settings), .password = "00"};
    // "zz" is not hexadecimal, so decryption fails on the first character. The bad entry is second
    // to show that the one before it is printed in full.
    const RfcEntry bad{.name = "PRD", .username = "zz", .password = "00"};
    writeConfig({{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '/srv/agent'\nkey = '{}'\n"
                                          "iv = '{}'\n",
                                          keys.key, keys.iv)},
                 {"rfc", rfcTable(good) + rfcTable(bad)}});
    const auto result = run({"rfc", "list"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("Username    : qas-user\nPassword    : ****** (Encrypted)\nCached usage: "
                                      "false\n\nName        : PRD\n"));
    // The raw stored value must not appear in place of the decrypted one.
    EXPECT_THAT(result.out, Not(HasSubstr("Username    : zz")));
    // The exception is caught in cmd_rfc and logged there, which is why the line has no "Command
    // line error" prefix.
    EXPECT_THAT(result.err, HasSubstr("[error] Error: Invalid hex string. Reason: 'InvalidHexCharacter'\n"));
}

// An empty list is a success, not an error. The logger may still write lines, so these are
// filtered out before the comparison.
TEST_F(RfcResource, NoDestinationsPrintNothing)
{
    writeConfig({{"rfc", "rfc = []\n"}});
    const auto result = run({"rfc", "list"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(plainOutput(result.out), "");
}

} // namespace
} // namespace zl::abap::cli
