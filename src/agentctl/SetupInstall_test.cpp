// setup install, list and settings list, run as the built program on a temporary machine.
#include "config/ConfigModel.h"
#include "config/StoredSecrets.h"
#include "testing/AgentCtlRun.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml.hpp>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program and then inspects what it left on disk. The test process shares the
// program's machine key and PROGRAMDATA, so it can decrypt stored values with the same functions.
struct SetupInstall : testing::AgentCtlFixture {
    // The test decrypts with the machine key the program used.
    void SetUp() override
    {
        // Goes first, because the two lines after it read the environment and programData of the
        // base fixture.
        AgentCtlFixture::SetUp();
        ::setenv("ZL_MACHINE_KEY", environment().at("ZL_MACHINE_KEY").c_str(), 1);
        ::setenv("PROGRAMDATA", programData.c_str(), 1);
    }

    // Parses the file anew on each call, so a result taken before a run does not show what that
    // run wrote.
    toml::value installed() const { return toml::parse(defaultConfig()); }

    // Fills just the key and IV from the file, which the tests hand to decryptValue to read the
    // secrets back.
    config::settings installedSettings() const
    {
        const auto document = installed();
        config::settings settings;
        settings.key.hex = toml::find<std::string>(document, "settings", "key");
        settings.iv = toml::find<std::string>(document, "settings", "iv");
        return settings;
    }

    // The registry is kept as files below programData here: the key path becomes folders and the
    // value DumpType a file of its own.
    std::filesystem::path dumpTypeValue() const
    {
        return programData / "Corvanta/Zephlane/registry/SOFTWARE/Microsoft/Windows/Windows Error "
                             "Reporting/LocalDumps/watcher.exe/DumpType.value";
    }
};

TEST_F(SetupInstall, AFreshMachineGetsTheDefaultConfigurationKeyAndRegistryValue)
{
    const auto run = agentctl({"setup", "install"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Warnings go to stderr as well, so an empty stderr shows that a fresh install gives none.
    EXPECT_EQ(run.err, "");
    for (const auto* line :
         {"Install default config", "Default config installed in location ", "Install symmetric key",
          "Installed symmetric key", "Install Windows Error Reporting", "Installed Windows Error Reporting"})
        EXPECT_THAT(run.out, HasSubstr(line));

    ASSERT_TRUE(std::filesystem::is_directory(appDataDir() / "config"));
    struct stat info {};
    ASSERT_EQ(::stat(defaultConfig().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. The file with the key and the
    // secrets is for its owner alone, while the folder checked next can be entered by others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(appDataDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755U);

    const auto document = installed();
    EXPECT_EQ(toml::find<int>(document, "version"), 2);
    // The program takes its working directory as the install directory.
    EXPECT_EQ(toml::find<std::string>(document, "settings", "install"), workDir.string());
    EXPECT_EQ(toml::find<std::string>(document, "settings", "userdata"), appDataDir().string());
    EXPECT_FALSE(toml::find<std::string>(document, "settings", "key").empty());
    EXPECT_EQ(toml::find<std::string>(document, "settings", "iv").size(), 32U);
    EXPECT_TRUE(toml::find(document, "rfc").as_array().empty());
    EXPECT_TRUE(toml::find(document, "pipeline").as_array().empty());
    // The http and proxy sections are optional and not part of the defaults.
    EXPECT_FALSE(document.contains("http"));
    EXPECT_FALSE(document.contains("proxy"));
    const auto tokens = toml::find<std::vector<std::string>>(document, "rfcdata", "phd", "mnemonicfieldtokens");
    ASSERT_EQ(tokens.size(), 14U);
    EXPECT_EQ(tokens[2], "Nombre de report o transacci\xC3\x83\xC2\xB3n");
    EXPECT_EQ(toml::find<std::vector<std::string>>(document, "rfcdata", "phd", "separators"),
              (std::vector<std::string>{",", "|", "\t"}));
    EXPECT_EQ(toml::find(document, "rfcdata", "prd", "typequeries").as_array().size(), 25U);
    EXPECT_EQ(toml::find(document, "footprints", "typequeries").as_array().size(), 18U);

    // REG_DWORD 2, little endian.
    EXPECT_EQ(readFile(dumpTypeValue()), std::string("\x04\0\0\0\x02\0\0\0", 8));
}

TEST_F(SetupInstall, APlainInstallAfterAnUnsecuredOneEncryptsTheSecretsAlreadyInTheFile)
{
    // Leaves the key empty, so the second install below does not stop at "setup already done".
    ASSERT_EQ(agentctl({"setup", "install", "--unsecured"}).exitCode, 0);
    EXPECT_TRUE(installedSettings().key.empty());

    std::string text = readFile(defaultConfig());
    const auto rfcAt = text.find("rfc = []\n");
    ASSERT_NE(rfcAt, std::string::npos);
    // Removes the 9 characters of the line, newline included. TOML does not allow the [[rfc]]
    // tables appended below while rfc is already defined as an inline array.
    text.erase(rfcAt, 9);
    const auto tokenAt = text.find("token = ''");
    ASSERT_NE(tokenAt, std::string::npos);
    // The 10 characters replaced are the whole assignment with its empty quotes.
    text.replace(tokenAt, 10, "token = 'backend-token'");
    // Plain-text secrets in three places, the destination, the token and the proxy, so that each
    // branch of the encryption has something to work on.
    text += "\n[[rfc]]\nname = 'QAS'\nhostname = 'sapqas'\nsysnr = '00'\nclient = '100'\nlanguage = 'EN'\n"
            "username = 'TESTER'\npassword = 'se cret'\ncachedusage = false\n"
            "\n[proxy]\nserver = 'http://proxy:3128'\nusername = 'proxyuser'\npassword = 'proxypass'\n";
    writeDefaultConfig(text);
    // A database made while no key was set.
    const auto plainDb = appDataDir() / "private" / "PerfHist" / "PRD.db";
    std::filesystem::create_directories(plainDb.parent_path());
    // The content does not matter, since the warning goes by the file extension.
    std::ofstream(plainDb) << "x";
    // The unsecured install has already written this value; without it, its presence after the
    // next run proves that run wrote it.
    std::filesystem::remove(dumpTypeValue());

    const auto run = agentctl({"setup", "install"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Installed symmetric key"));
    // The old database draws a warning and the install still ends with 0.
    EXPECT_THAT(run.err, HasSubstr("[warning] Local database " + plainDb.string()));
    EXPECT_TRUE(std::filesystem::exists(dumpTypeValue()));

    const auto settings = installedSettings();
    ASSERT_FALSE(settings.key.empty());
    const auto document = installed();
    const auto& rfc = toml::find(document, "rfc").as_array().at(0);
    const auto stored = [](const toml::value& table, const char* key) { return toml::find<std::string>(table, key); };
    // First shows that the stored text is no longer the plain one; the decryption after it shows
    // that the value can be recovered with the key and IV in the file.
    EXPECT_NE(stored(rfc, "username"), "TESTER");
    EXPECT_EQ(config::decryptValue(stored(rfc, "username"), settings), "TESTER");
    EXPECT_EQ(config::decryptValue(stored(rfc, "password"), settings), "se cret");
    EXPECT_EQ(config::decryptValue(toml::find<std::string>(document, "zephlane", "token"), settings), "backend-token");
    EXPECT_EQ(config::decryptValue(toml::find<std::string>(document, "proxy", "username"), settings), "proxyuser");
    EXPECT_EQ(config::decryptValue(toml::find<std::string>(document, "proxy", "password"), settings), "proxypass");
    // The host name is not a secret and stays readable.
    EXPECT_EQ(stored(rfc, "hostname"), "sapqas");
}

// Once a key is set, install must not make another one, since the secrets in the file are
// encrypted under the first.
TEST_F(SetupInstall, ASecondSecuredInstallChangesNothing)
{
    ASSERT_EQ(agentctl({"setup", "install"}).exitCode, 0);
    const std::string before = readFile(defaultConfig());
    // Deleted so that its absence at the end shows the second run stopped before the crash
    // reporting step.
    std::filesystem::remove(dumpTypeValue());

    const auto run = agentctl({"setup", "install"});
    EXPECT_EQ(run.exitCode, 0);
    const std::string path = defaultConfig().string();
    // The messages are split by level: warnings and errors are looked for on stderr, info lines on
    // stdout.
    EXPECT_THAT(run.err, HasSubstr("[warning] " + path + " already exists\n"));
    EXPECT_THAT(run.out, HasSubstr("[info] If you want to reset the config, please delete the file " + path + ".\n"));
    EXPECT_THAT(run.err, HasSubstr("[warning] You have encryption enabled. If you want to reset the config, please "
                                   "decrypt everything or use different userdata directory.\n"));
    EXPECT_THAT(run.err, HasSubstr("[error] setup already done.\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Install symmetric key")));
    EXPECT_THAT(run.out, Not(HasSubstr("Windows Error Reporting")));
    // Compares the whole text, so a rewrite with the same values but another layout would fail
    // too.
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(std::filesystem::exists(dumpTypeValue()));
}

// Runs both list commands before and after securing the same configuration, which moves them from
// the empty key to the set one.
TEST_F(SetupInstall, ListsTellWhetherTheConfigurationIsSecured)
{
    ASSERT_EQ(agentctl({"setup", "install", "--unsecured"}).exitCode, 0);
    auto setupList = agentctl({"setup", "list"});
    EXPECT_EQ(setupList.exitCode, 0);
    EXPECT_THAT(setupList.err, HasSubstr("[warning] No setup found. Run agentctlc setup install.\n"));
    // Upper case on purpose: the command name is matched without regard to case.
    auto settingsList = agentctl({"settings", "LIST"});
    EXPECT_EQ(settingsList.exitCode, 0);
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] Install dir   : " + workDir.string() + "\n"));
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] User data dir : " + appDataDir().string() + "\n"));
    // The line ends right after the label, because an empty key prints as nothing and not as
    // "Encrypted".
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] Key           : \n"));
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] IV            : \n"));

    ASSERT_EQ(agentctl({"setup", "install"}).exitCode, 0);
    const auto settings = installedSettings();
    // The list command logs this at error level but still exits with 0.
    setupList = agentctl({"setup", "list"});
    EXPECT_EQ(setupList.exitCode, 0);
    EXPECT_THAT(setupList.err, HasSubstr("[error] setup already done.\n"));
    settingsList = agentctl({"settings", "list"});
    EXPECT_EQ(settingsList.exitCode, 0);
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] Key           : Encrypted\n"));
    EXPECT_THAT(settingsList.out, HasSubstr("] [info] IV            : " + settings.iv + "\n"));
    // Looks for the protected key from the file itself, so the output may not contain it in any
    // place.
    EXPECT_THAT(settingsList.out, Not(HasSubstr(settings.key.hex)));
}

TEST_F(SetupInstall, UnknownCommandsOfEachResource)
{
    ASSERT_EQ(agentctl({"setup", "install", "--unsecured"}).exitCode, 0);
    const auto settings = agentctl({"settings", "bogus"});
    EXPECT_EQ(settings.exitCode, 1);
    EXPECT_THAT(settings.err, HasSubstr("Unknown settings command\n"));
    // The settings resource prints the bare exception text, whereas setup below puts
    // "std::exception thrown" in front of it.
    EXPECT_THAT(settings.err, Not(HasSubstr("std::exception thrown")));

    const auto setup = agentctl({"setup", "bogus"});
    EXPECT_EQ(setup.exitCode, 1);
    EXPECT_THAT(setup.err, HasSubstr("[error] std::exception thrown: Unknown setup command\n"));

    const auto help = agentctl({"settings", "help"});
    EXPECT_EQ(help.exitCode, 0);
    // Cuts off whatever was printed before the help, then compares the rest exactly, so an extra
    // line after the help would fail.
    EXPECT_EQ(help.out.substr(help.out.find("settings <command>:")),
              "settings <command>:\ncommand:\n  help : settings command help\n  list : list settings\n");
    // An unknown option fails even when the command itself is known.
    EXPECT_EQ(agentctl({"settings", "list", "--bogus"}).exitCode, 1);
}

} // namespace
} // namespace zl::abap::cli
