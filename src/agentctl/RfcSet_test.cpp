// rfc set, run as the built program with the typed input on standard input.
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "config/testing/ConfigText.h"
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

// The three answers in the order cmd_rfc_set asks for them: user name, password, confirmation.
const std::string kTyped = "TESTER\nsecret\nsecret\n";

struct RfcSet : zl::abap::testing::RfcAgentFixture {
    crypto::testing::TempMachineKey machineKey;
    // Holds the same key and iv as the written configuration, so the tests can encrypt what the
    // program reads and decrypt what it stored.
    config::settings settings;

    void SetUp() override
    {
        // The base setup has to run first: the members used below and in the tests come from it.
        RfcAgentFixture::SetUp();
        machineKey.use(dir.path() / "machine.key");
        const auto keys = crypto::testing::newKeySettings();
        settings.key = crypto::ProtectedHexStr{keys.key};
        settings.iv = keys.iv;
    }

    // The key goes into the file in the form `settings` holds it, so both sides work with one key.
    std::string settingsText() const
    {
        return fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = '{}'\niv = '{}'\n",
                           userData().string(), settings.key.hex, settings.iv);
    }

    void writeDestinations(const std::string& rfcTables) const
    {
        // The backend token is encrypted with the fixture's key. It has to be there, because rfc
        // set refuses to ask anything without one, and the chained test uses it.
        writeConfig({{"settings", settingsText()},
                     {"rfc", rfcTables},
                     {"zephlane", fmt::format("[zephlane]\ntoken = '{}'\n",
                                              config::encryptSecret(backend->token(), settings))}});
    }

    // Reads the file anew on each call, so the tests see what the program saved and not what they
    // wrote.
    config::G_Config stored() const
    {
        return config::loadConfig(defaultConfig());
    }

    // The resource and command words come first, then the options. Input is supplied even where no
    // question is expected, so a wrong question would show in the output instead of running out of
    // input.
    zl::abap::testing::ProgramRun set(const std::vector<std::string>& options, const std::string& input = kTyped) const
    {
        std::vector<std::string> args{"rfc", "set"};
        args.insert(args.end(), options.begin(), options.end());
        return run(args, input);
    }

    static std::vector<std::string> fullOptions(const std::string& name, const std::string& host = "sapqas")
    {
        return {"--name", name, "--hostname", host, "--sysnr", "00", "--client", "100", "--lang", "EN"};
    }
};

TEST_F(RfcSet, ANewNameIsAppendedEncryptedAndTested)
{
    // The existing entry's credentials are not needed, since the chained test runs for QAS_NEW
    // alone.
    writeDestinations(rfcTable({.username = "00", .password = "00"}));
    const auto result = set(fullOptions("QAS_NEW"));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Enter username: "));
    EXPECT_THAT(result.out, HasSubstr("Password accepted (" + util::secretFingerprint("secret") + ").\n"));
    EXPECT_THAT(result.out, HasSubstr("Running 'rfc test --name QAS_NEW' to verify the new RFC destination...\n"));
    EXPECT_THAT(result.out, HasSubstr("[info] Testing rfc: QAS_NEW\n"));
    EXPECT_THAT(result.out, HasSubstr("  Connected\n"));
    // The typed password shows only as its fingerprint.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("secret")));

    const auto config = stored();
    ASSERT_EQ(config.rfc.size(), 2U);
    // The old entry keeps its place and the new one goes to the end.
    EXPECT_EQ(config.rfc[0].name, "QAS_100");
    const auto& added = config.rfc[1];
    EXPECT_EQ(added.name, "QAS_NEW");
    EXPECT_EQ(added.hostname, "sapqas");
    EXPECT_EQ(added.sysnr, "00");
    EXPECT_EQ(added.client, "100");
    EXPECT_EQ(added.language, "EN");
    EXPECT_FALSE(added.cachedusage);
    // A new entry starts from a default-constructed one, so none of these three optional values
    // may be set.
    EXPECT_FALSE(added.router || added.maxretries || added.retrieswait);
    // The stored text differs from what was typed and decrypts back to it, which together show
    // that it was encrypted with the configured key.
    EXPECT_NE(added.username, "TESTER");
    EXPECT_EQ(config::decryptValue(added.username, settings), "TESTER");
    EXPECT_EQ(config::decryptValue(added.password, settings), "secret");
    // The search covers the whole file, so the password may not appear in another table either.
    EXPECT_THAT(readFile(defaultConfig()), Not(HasSubstr("secret")));
}

// After the resource word its own short options -c (client) and -l (language)
// win over the program's; the program's stay valid by their long names.
TEST_F(RfcSet, ItsShortClientAndLanguageOptionsWinAfterTheResourceWord)
{
    writeDestinations(rfcTable({.username = "00", .password = "00"}));
    // `--log_level` belongs to the program, yet stands after the resource word; the debug line
    // expected below shows that it took effect there.
    const auto result = set({"-n", "QAS_NEW", "--hostname", "sapqas", "-s", "00", "-c", "100", "-l", "EN",
                             "--log_level", "debug"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("  Connected\n"));
    EXPECT_THAT(result.out, HasSubstr("[debug] Total time: "));
    const auto config = stored();
    ASSERT_EQ(config.rfc.size(), 2U);
    EXPECT_EQ(config.rfc[1].client, "100");
    EXPECT_EQ(config.rfc[1].language, "EN");
}

TEST_F(RfcSet, ASecondSetReplacesTheConnectionAndKeepsTheRest)
{
    // The values that rfc set has no option for are filled in, so that losing any of them would be
    // noticed.
    const RfcEntry first{.username = "00", .password = "00", .cachedusage = true,
                         .extra = "router = '/H/gw/S/3299'\nmaxretries = 3\nretrieswait = 0\n"};
    writeDestinations(rfcTable(first) + rfcTable({.name = "PRD", .username = "00", .password = "00"}));
    // Host and language differ from the stored "sapqas" and "EN" to make the replacement visible.
    // The credentials given as options must lose against the typed ones.
    const auto result = run({"rfc", "set", "-n", "QAS_100", "--hostname", "SAPQAS", "-s", "00", "--lang", "E",
                             "--username", "ignored", "--password", "ignored", "--client", "100"},
                            kTyped);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto config = stored();
    ASSERT_EQ(config.rfc.size(), 2U);
    const auto& replaced = config.rfc[0];
    EXPECT_EQ(replaced.name, "QAS_100");
    EXPECT_EQ(replaced.hostname, "SAPQAS");
    EXPECT_EQ(replaced.language, "E");
    EXPECT_EQ(config::decryptValue(replaced.username, settings), "TESTER");
    EXPECT_EQ(config::decryptValue(replaced.password, settings), "secret");
    EXPECT_EQ(replaced.router, "/H/gw/S/3299");
    EXPECT_TRUE(replaced.cachedusage);
    EXPECT_EQ(replaced.maxretries, 3);
    // Zero is a set value: if the setting had been dropped, the empty optional would not equal
    // zero seconds.
    EXPECT_EQ(replaced.retrieswait, std::chrono::seconds(0));
    EXPECT_EQ(config.rfc[1].name, "PRD");
    // The neighbouring entry is written back as it was stored, without being encrypted again.
    EXPECT_EQ(config.rfc[1].username, "00");
}

TEST_F(RfcSet, NamesDifferingInCaseAreTwoDestinations)
{
    // No credentials are given, so the entry holds the default user name TESTER in plain text. It
    // would change if the set command took "qas" for the same destination.
    writeDestinations(rfcTable({.name = "QAS"}));
    const auto result = set(fullOptions("qas"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto config = stored();
    ASSERT_EQ(config.rfc.size(), 2U);
    EXPECT_EQ(config.rfc[0].name, "QAS");
    EXPECT_EQ(config.rfc[0].username, "TESTER");
    EXPECT_EQ(config.rfc[1].name, "qas");
}

TEST_F(RfcSet, RefusalsBeforeAnythingIsAskedLeaveTheFile)
{
    // An empty `zephlane` leaves that table as writeConfig provides it; a filled one replaces it.
    struct Case {
        const char* what;
        std::string zephlane;
        std::vector<std::string> options;
        std::string error;
    };
    // Every row breaks one rule and keeps the others, so the message shows which check refused.
    // The first has complete options and a valid name, for instance, and lacks just the token.
    const std::vector<Case> cases{
        {"no backend token", "[zephlane]\ntoken = ''\n", fullOptions("QAS_NEW"),
         "[error] Zephlane is not configured yet. The chained 'rfc test' requires a valid Zephlane token. Run "
         "'agentctl zephlane set' first; only then re-run 'agentctl rfc set --name QAS_NEW ...' to configure and "
         "verify this RFC destination.\n"},
        {"two options missing", "", {"--name", "X", "--hostname", "h", "--client", "100"},
         "[error] Missing required argument(s): [\"sysnr\", \"lang\"]\n"},
        {"a name leaving its folder", "", fullOptions("../x"),
         "[error] Invalid rfc name '../x'. Allowed characters: A-Za-z0-9._-\n"},
        {"a name with a blank", "", fullOptions("Q A"),
         "[error] Invalid rfc name 'Q A'. Allowed characters: A-Za-z0-9._-\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> changes{{"settings", settingsText()}};
        if (!c.zephlane.empty())
            changes["zephlane"] = c.zephlane;
        // Written again for each case, and read back before the run, so no case depends on the one
        // before.
        writeConfig(changes);
        const std::string before = readFile(defaultConfig());
        const auto result = set(c.options);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr(c.error));
        // The refusal has to come before the first prompt, or the user would type a password for
        // nothing.
        EXPECT_THAT(result.out, Not(HasSubstr("Enter username")));
        EXPECT_EQ(readFile(defaultConfig()), before);
    }
}

TEST_F(RfcSet, GivingUpThePasswordLeavesTheFileByteForByte)
{
    writeDestinations(rfcTable({}));
    const std::string before = readFile(defaultConfig());
    // After the user name come six lines that make three pairs, a/b, c/d and e/f. None of them
    // match, which uses up the three attempts.
    const auto result = set(fullOptions("QAS_100"), "TESTER\na\nb\nc\nd\ne\nf\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("[error] Password entry aborted after 3 attempt(s).\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("Password accepted")));
    EXPECT_EQ(readFile(defaultConfig()), before);
}

TEST_F(RfcSet, AFailingTestKeepsTheSavedEntry)
{
    // The backend answers the clock request with 503, so the failure arises in the chained test,
    // after the file has been written.
    backend->control().setFault("getClockSync", zl::platform::backendsim::Fault{.status = 503});
    writeDestinations(rfcTable({}));
    const auto result = set(fullOptions("QAS_NEW"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("Warning: Agent/Zephlane Clock Sync: Bad expected access"));
    const auto config = stored();
    // The entry stays although the command returned 1, so the user can repeat the test without
    // typing everything again.
    ASSERT_EQ(config.rfc.size(), 2U);
    EXPECT_EQ(config.rfc[1].name, "QAS_NEW");
}

TEST_F(RfcSet, AConfigurationHoldingABadNameIsRefusedWhenRead)
{
    for (const std::string bad : {"../x", "Q A"}) {
        // Puts the name straight into the file, past the check in rfc set.
        writeDestinations(rfcTable({.name = bad}));
        // The listing does not check names itself, so the refusal must come from reading the
        // configuration, and no entry is printed.
        const auto result = run({"rfc", "list"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr("Invalid rfc name '" + bad + "'. Allowed characters: A-Za-z0-9._-\n"));
        EXPECT_THAT(result.out, Not(HasSubstr("Name        :")));
    }
}

} // namespace
} // namespace zl::abap::cli
