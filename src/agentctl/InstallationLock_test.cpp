// security decrypt runs alone with the installation: the real agentctl,
// stopped in its database pass, against every command that changes the
// installation, and the other way round.
#include "InstallationLock.h"
#include "testing/SecurityDecryptFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::ProgramStoppedAtWrite;
using zl::abap::testing::WriteStopSignal;

constexpr const char* kDecryptRuns =
    "security decrypt is running: run this command again when it has finished. Nothing was changed.\n";

struct InstallationLock : testing::SecurityDecryptFixture {
    // Task registrations that get through write their units here, never to the host's.
    std::map<std::string, std::string> environment() const
    {
        auto environment = SecurityDecryptFixture::environment();
        environment["ZL_TASK_UNIT_DIRECTORY"] = (dir.path() / "units").string();
        environment["ZL_SYSTEMCTL"] = "/bin/true";
        return environment;
    }

    zl::abap::testing::ProgramRun agentctl(const std::vector<std::string>& args) const
    {
        return zl::abap::testing::runProgram(ZL_AGENTCTL_PROGRAM, args, environment(), {}, workDir);
    }
};

// Stopped right after its first write to a database, decrypt holds the
// installation: each command that would change config.toml or a file under
// the private folder is refused at once and changes nothing (a second decrypt
// included, which hears of decrypt before the watcher locks decrypt holds);
// commands that only read still run; decrypt then completes.
TEST_F(InstallationLock, WhileDecryptRunsEveryCommandThatChangesTheInstallationIsRefused)
{
    install();
    writeDatabases();
    const fs::path stoppedIn = keyedFiles().front();
    ProgramStoppedAtWrite decrypt(ZL_AGENTCTL_PROGRAM, {"security", "decrypt"}, environment(),
                                  {stoppedIn, 1, WriteStopSignal::Stop}, workDir);
    ASSERT_TRUE(decrypt.stopped());
    EXPECT_THAT(parseDecryptionState(readFile(stateFile())), ::testing::Contains(stoppedIn))
        << "named before it is re-keyed";
    const std::string config = readFile(defaultConfig());
    const std::string exports = (dir.path() / "exports").string();
    fs::create_directories(exports);

    const std::vector<std::vector<std::string>> changing{
        {"setup", "install"},
        {"setup", "migrate", "--yes"},
        {"setup", "uninstall", "--delete"},
        {"zephlane", "set"},
        {"rfc", "set", "--name", "PRD", "--hostname", "prd.example", "--sysnr", "00", "--client", "100"},
        {"rfc", "phd", "--qas", "QAS", "--prd", "QAS", "--dir", exports},
        {"pipeline", "set", "--appname", "Shop", "--qas", "QAS", "--prd", "QAS", "--labid", "lab-2"},
        {"PIPELINE", "Set", "--appname", "Shop", "--qas", "QAS", "--prd", "QAS", "--labid", "lab-2"},
        {"proxy", "set", "--server", "http://other.example:8080"},
        {"buildmap", "run", "--pipeline", "P1"},
        {"buildmods", "run", "--pipeline", "P1"},
        {"footprints", "run", "--pipeline", "P1"},
        {"sweeper", "run"},
        {"security", "decrypt"},
    };
    for (const auto& args : changing) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto run = agentctl(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(kDecryptRuns));
        EXPECT_THAT(run.err, Not(HasSubstr("watcher action")));
        EXPECT_EQ(readFile(defaultConfig()), config);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "units"));
    for (const auto& args : std::vector<std::vector<std::string>>{{"settings", "list"}, {"pipeline", "list"}}) {
        const auto run = agentctl(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }

    const auto done = decrypt.finish();
    ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
    EXPECT_THAT(done.out, HasSubstr("Decryption completed successfully."));
    for (const auto& file : keyedFiles())
        EXPECT_EQ(table::testing::rowCountWith(file, {}), 50) << file;
}

// A command that changes the installation runs (it holds the installation lock
// shared): decrypt does not start, and says why.
TEST_F(InstallationLock, DecryptDoesNotStartWhileACommandThatChangesTheInstallationRuns)
{
    install();
    writeDatabases();
    const std::string config = readFile(defaultConfig());
    ForkedChild writer([&](const ForkedChild::Side& side) {
        const auto held = holdInstallation(defaultConfig(), InstallationUse::Changes);
        if (!held || !*held)
            return 3;
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(writer.waitReady());

    const auto refused = agentctl({"security", "decrypt"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("Another agentctl command that changes the installation is running: run "
                                       "security decrypt again when it has finished. Nothing was changed.\n"));
    EXPECT_EQ(readFile(defaultConfig()), config);
    EXPECT_FALSE(fs::exists(stateFile()));
    expectKeyedFilesRestored();
    const auto beside = agentctl({"pipeline", "set", "--appname", "Shop", "--qas", "QAS", "--prd", "QAS", "--labid",
                                  "lab-2", "--name", "P2"});
    EXPECT_EQ(beside.exitCode, 0) << "commands that change the installation run side by side\n" << beside.err;

    writer.release();
    EXPECT_EQ(writer.wait(), 0);
    const auto alone = agentctl({"security", "decrypt"});
    EXPECT_EQ(alone.exitCode, 0) << alone.out << alone.err;
}

} // namespace
} // namespace zl::abap::cli
