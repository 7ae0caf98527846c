// security decrypt on a temporary installation: real database files under the
// installation key, agentctl run as a process, and the decryption called
// in-process where a failure is injected.
#include "InstallationDecryption.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "crypto/Utils.h"
#include "sqlite3xt/EncryptionException.h"
#include "table/testing/KeyedDbFile.h"
#include "testing/AgentCtlRun.h"
#include "util/AgentDirectories.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>
#include <toml.hpp>
#include <unistd.h>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using table::testing::keyOf;
using table::testing::rowCountWith;
using table::testing::writeKeyedDb;
using table::testing::writePlainDb;

constexpr const char* kSapUser = "AGENT_USER";
constexpr const char* kSapPassword = "S4p-Pa55word";
constexpr const char* kToken = "token-text-123";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "Pr0xy-Pa55";

struct SecurityDecrypt : testing::AgentCtlFixture {
    std::optional<std::string> previousMachineKey;
    config::G_Config installed;
    table::DbKeyBytes key;
    fs::path privateDir;
    std::ostringstream log;
    std::shared_ptr<spdlog::logger> logger =
        std::make_shared<spdlog::logger>("decrypt-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log));

    void SetUp() override
    {
        AgentCtlFixture::SetUp();
        // In-process steps read the same machine key as the program.
        if (const char* old = std::getenv("ZL_MACHINE_KEY"))
            previousMachineKey = old;
        ::setenv("ZL_MACHINE_KEY", environment().at("ZL_MACHINE_KEY").c_str(), 1);
        logger->set_pattern("[%l] %v");
    }
    void TearDown() override
    {
        if (previousMachineKey)
            ::setenv("ZL_MACHINE_KEY", previousMachineKey->c_str(), 1);
        else
            ::unsetenv("ZL_MACHINE_KEY");
    }

    // An installation whose configuration holds every kind of stored secret.
    void install(bool secured = true)
    {
        std::vector<std::string> args{"setup", "install"};
        if (!secured)
            args.emplace_back("--unsecured");
        const auto run = agentctl(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto config = config::loadConfig(defaultConfig());
        const auto& s = config.settings;
        config::rfc destination;
        destination.name = "QAS";
        destination.hostname = "qas.example";
        destination.sysnr = "00";
        destination.client = "100";
        destination.language = "EN";
        destination.username = config::encryptSecret(kSapUser, s);
        destination.password = config::encryptSecret(kSapPassword, s);
        config.rfc.push_back(destination);
        config.zephlane.token = config::encryptSecret(kToken, s);
        config.proxy = config::Proxy("http://proxy.example:3128", config::encryptSecret(kProxyUser, s),
                                     config::encryptSecret(kProxyPassword, s));
        config::writeConfig(config::toToml(config), defaultConfig());
        installed = config::loadConfig(defaultConfig());
        key = crypto::getUnprotectedBlob(installed.settings.key).release();
        privateDir = util::getPrivateDir(installed.settings.userdata);
    }

    fs::path stateFile() const { return installed.settings.install / kEncryptionStateFileName; }
    fs::path backupFile() const { return defaultConfig().string() + ".bak"; }

    // Databases as the agent leaves them: keyed ones, one plain one, an empty
    // X.DB and a directory named d.db.
    std::vector<fs::path> keyedFiles() const
    {
        return {privateDir / "Footprints" / "QAS" / "f.db", privateDir / "PerfHist" / "p.DB",
                privateDir / "d.db" / "inner.db"};
    }
    fs::path plainFile() const { return privateDir / "Footprints" / "snapshot.db"; }
    fs::path emptyFile() const { return privateDir / "X.DB"; }

    void writeDatabases()
    {
        for (const auto& file : keyedFiles())
            writeKeyedDb(file, key);
        writePlainDb(plainFile());
        std::ofstream(emptyFile()).flush();
    }

    void expectKeyedFilesRestored() const
    {
        for (const auto& file : keyedFiles())
            EXPECT_EQ(rowCountWith(file, key), 50) << file;
        EXPECT_FALSE(table::isDbFileEncrypted(plainFile()));
        EXPECT_EQ(rowCountWith(plainFile(), {}), 50);
    }

    int decryptInProcess(const DecryptionSeams& seams = {})
    {
        return decryptInstallation(defaultConfig(), config::loadConfig(defaultConfig()), *logger, seams);
    }
};

void expectNoSecretIn(const std::string& text)
{
    for (const char* secret : {kSapPassword, kToken, kProxyPassword})
        EXPECT_THAT(text, Not(HasSubstr(secret)));
}

TEST_F(SecurityDecrypt, DecryptsEveryDatabaseAndTheConfigurationAndASecondRunChangesNothing)
{
    install();
    writeDatabases();
    std::ofstream(backupFile()) << "an older backup";

    const auto run = agentctl({"security", "decrypt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& file : keyedFiles()) {
        EXPECT_THAT(run.out, HasSubstr("Decrypted db file: " + file.string() + "\n"));
        EXPECT_EQ(rowCountWith(file, {}), 50) << file;
        EXPECT_FALSE(table::isDbFileEncrypted(file));
    }
    EXPECT_THAT(run.out, HasSubstr("The db file " + plainFile().string() + " was already unencrypted\n"));
    EXPECT_EQ(rowCountWith(plainFile(), {}), 50);
    EXPECT_THAT(run.out, Not(HasSubstr("X.DB")));
    EXPECT_EQ(fs::file_size(emptyFile()), 0U);
    EXPECT_THAT(run.out, HasSubstr("Decrypted config file: " + defaultConfig().string() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Decryption completed successfully. Backup config file " + backupFile().string() +
                                   " removed.\n"));
    EXPECT_EQ(run.err, "");
    expectNoSecretIn(run.out);
    EXPECT_THAT(run.out, Not(HasSubstr(installed.settings.key.hex)));

    const auto decrypted = config::loadConfig(defaultConfig());
    EXPECT_EQ(decrypted.settings.key.hex, "");
    EXPECT_EQ(decrypted.settings.iv, "");
    ASSERT_EQ(decrypted.rfc.size(), 1U);
    EXPECT_EQ(decrypted.rfc[0].username, kSapUser);
    EXPECT_EQ(decrypted.rfc[0].password, kSapPassword);
    EXPECT_EQ(decrypted.zephlane.token, kToken);
    ASSERT_TRUE(decrypted.proxy);
    EXPECT_EQ(decrypted.proxy->username, kProxyUser);
    EXPECT_EQ(decrypted.proxy->password, kProxyPassword);
    EXPECT_FALSE(fs::exists(backupFile()));
    EXPECT_FALSE(fs::exists(stateFile()));

    const std::string afterFirst = readFile(defaultConfig());
    const auto second = agentctl({"security", "decrypt"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    for (const auto& file : keyedFiles())
        EXPECT_THAT(second.out, HasSubstr("The db file " + file.string() + " was already unencrypted\n"));
    EXPECT_THAT(second.out, Not(HasSubstr("Decrypted db file")));
    EXPECT_EQ(readFile(defaultConfig()), afterFirst);
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(SecurityDecrypt, WithoutAPrivateDirectoryOnlyTheConfigurationIsDecrypted)
{
    install();
    fs::remove_all(privateDir);
    const auto run = agentctl({"security", "decrypt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("User data private directory " + privateDir.string() +
                                   " does not exist, skipping db files decryption.\n"));
    EXPECT_EQ(config::loadConfig(defaultConfig()).zephlane.token, kToken);
    EXPECT_FALSE(fs::exists(backupFile()));
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(SecurityDecrypt, ADatabaseUnderAnotherKeyKeepsTheKeyInTheConfigurationUntilItIsGone)
{
    install();
    writeDatabases();
    const fs::path foreign = privateDir / "PerfHist" / "foreign.db";
    writeKeyedDb(foreign, keyOf(77));
    const std::string before = readFile(defaultConfig());

    const auto run = agentctl({"security", "decrypt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Cannot decrypt " + foreign.string() + " db file with the provided db key\n"));
    EXPECT_THAT(run.err, HasSubstr("Decryption failed for " + foreign.string() + ": nothing was changed. Config file " +
                                   defaultConfig().string() +
                                   " keeps its key and the db files are as they were.\n"));
    expectKeyedFilesRestored();
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(fs::exists(backupFile()));
    EXPECT_EQ(readFile(stateFile()), R"({"EncryptionState":"decryption"})");
    EXPECT_EQ(rowCountWith(foreign, keyOf(77)), 50);

    fs::rename(foreign, dir.path() / "foreign.db");
    const auto second = agentctl({"security", "decrypt"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(config::loadConfig(defaultConfig()).settings.key.hex, "");
    EXPECT_FALSE(fs::exists(stateFile()));
}

// A file under private/ that is not a database: the databases decrypted before
// or after it are encrypted again, so that the scheduled runs, which still use
// the key of config.toml, go on reading them.
TEST_F(SecurityDecrypt, AFileThatIsNoDatabaseLeavesTheInstallationAsItWas)
{
    install();
    writeDatabases();
    const fs::path notes = privateDir / "PerfHist" / "notes.db";
    std::ofstream(notes) << "not a database\n";
    const std::string before = readFile(defaultConfig());

    const auto run = agentctl({"security", "decrypt"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Cannot decrypt " + notes.string() + " db file with the provided db key\n"));
    EXPECT_THAT(run.err, HasSubstr("Decryption process encountered errors. All changes have been reverted and files "
                                   "re-encrypted to their original state.\n"));
    EXPECT_THAT(run.err, HasSubstr("Decryption failed for " + notes.string() + ": nothing was changed. Config file " +
                                   defaultConfig().string() + " keeps its key and the db files are as they were.\n"));
    expectKeyedFilesRestored();
    EXPECT_EQ(readFile(notes), "not a database\n");
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(fs::exists(backupFile()));
}

TEST_F(SecurityDecrypt, WithoutAKeyPlainDatabasesAreKeptAndEncryptedOnesFail)
{
    install(false);
    const fs::path plain = privateDir / "PerfHist" / "plain.db";
    const fs::path keyed = privateDir / "PerfHist" / "keyed.db";
    writeKeyedDb(plain, {});
    writeKeyedDb(keyed, keyOf(5));

    const auto run = agentctl({"security", "decrypt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("The db file " + plain.string() + " was already unencrypted\n"));
    EXPECT_THAT(run.err, HasSubstr("Cannot decrypt " + keyed.string() + " db file with the provided db key\n"));
    EXPECT_EQ(rowCountWith(plain, {}), 50);
    EXPECT_EQ(rowCountWith(keyed, keyOf(5)), 50);
}

TEST_F(SecurityDecrypt, AnExceptionAfterTwoFilesEncryptsThoseTwoAgainAndLeavesTheConfiguration)
{
    install();
    writeDatabases();
    const std::string before = readFile(defaultConfig());
    int calls = 0;
    DecryptionSeams seams;
    seams.decryptFile = [&](const fs::path& file, const table::DbKeyBytes& k) {
        if (++calls == 3)
            throw table::EncryptionException("injected");
        return table::decrypt(file, k);
    };

    EXPECT_THROW(decryptInProcess(seams), table::EncryptionException);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(std::ranges::count_if(keyedFiles(), [](const fs::path& f) { return fs::exists(f); }), 3);
    EXPECT_THAT(log.str(), HasSubstr("[warning] Decryption process encountered errors. All changes have been "
                                     "reverted and files re-encrypted to their original state.\n"));
    EXPECT_EQ(std::ranges::count(log.str(), '\n'), 4) << log.str(); // plain, two decrypted, reverted
    expectKeyedFilesRestored();
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(fs::exists(backupFile()));
    EXPECT_TRUE(fs::exists(stateFile()));
}

TEST_F(SecurityDecrypt, AFileTheRollbackCannotRestoreEndsTheProcess)
{
    install();
    writeDatabases();
    std::vector<fs::path> decrypted;
    DecryptionSeams seams;
    seams.decryptFile = [&](const fs::path& file, const table::DbKeyBytes& k) {
        if (!decrypted.empty()) {
            // The file decrypted first no longer reads under any key.
            std::ofstream(decrypted.front(), std::ios::binary) << std::string(4096, 'x');
            throw table::EncryptionException("injected");
        }
        decrypted.push_back(file);
        return table::decrypt(file, k);
    };
    spdlog::logger toStderr("decrypt-death", std::make_shared<spdlog::sinks::ostream_sink_st>(std::cerr));
    EXPECT_DEATH(decryptInstallation(defaultConfig(), installed, toStderr, seams), "couldn't be encrypted back");
}

// Holds a read transaction on `file` in a child process until destroyed.
class ReaderProcess {
public:
    ReaderProcess(const fs::path& file, const table::DbKeyBytes& key)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            sqlite3* db = nullptr;
            table::open_database(file.string().c_str(), &db, key);
            table::testing::execOrThrow(db, "BEGIN; SELECT count(*) FROM t;");
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            throw std::runtime_error("reader did not start");
        ::close(ready[0]);
    }
    ~ReaderProcess()
    {
        ::close(release_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

private:
    pid_t pid_ = -1;
    int release_[2]{-1, -1};
};

TEST_F(SecurityDecrypt, ADatabaseHeldByAReaderRevertsTheRunAndEndsWithOne)
{
    install();
    writeDatabases();
    const std::string before = readFile(defaultConfig());
    const fs::path held = privateDir / "PerfHist" / "held.db";
    writeKeyedDb(held, key);

    testing::ProgramRun run;
    {
        const ReaderProcess reader(held, key);
        run = agentctl({"security", "decrypt"});
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Decryption process encountered errors. All changes have been reverted and files "
                                   "re-encrypted to their original state.\n"));
    EXPECT_THAT(run.err, HasSubstr("sqlite3_rekey_v2 error: "));
    expectKeyedFilesRestored();
    EXPECT_EQ(rowCountWith(held, key), 50);
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_TRUE(fs::exists(stateFile()));
}

TEST_F(SecurityDecrypt, TheConfigurationExistsAndParsesAtEveryStepOfTheRewrite)
{
    install();
    const std::string before = readFile(defaultConfig());
    std::ofstream(backupFile()) << "an older backup";
    std::vector<std::string> steps;
    DecryptionSeams seams;
    seams.afterConfigStep = [&](std::string_view step) {
        steps.emplace_back(step);
        // Parsed directly: the seam runs under the exclusive configuration lock.
        EXPECT_NO_THROW(EXPECT_TRUE(toml::parse(defaultConfig()).contains("settings"))) << step;
        EXPECT_EQ(readFile(backupFile()), before) << step;
    };
    EXPECT_EQ(decryptInProcess(seams), 0) << log.str();
    EXPECT_EQ(steps, (std::vector<std::string>{"backup", "written"}));
    EXPECT_EQ(config::loadConfig(defaultConfig()).rfc.at(0).password, kSapPassword);
}

TEST_F(SecurityDecrypt, AMissingConfigurationFileChangesNothing)
{
    install();
    const fs::path missing = dir.path() / "none" / "config.toml";
    EXPECT_EQ(decryptInstallation(missing, installed, *logger), 1);
    EXPECT_EQ(log.str(), "[error] Config file " + missing.string() + " does not exist.\n");
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(SecurityDecrypt, HelpAndUnknownCommands)
{
    install();
    const auto help = agentctl({"-l", "warning", "security", "help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, "Security resource\n"
                        "Tools for handling security operations on configuration and database files.\n"
                        "\n"
                        "security <command> [options]\n"
                        "commands:\n"
                        "  decrypt : Decrypt the config file and all sqlite db files.\n"
                        "    [--config] <path> : Path to the config file.\n");
    const auto unknown = agentctl({"security", "encrypt"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("Unknown security command"));
}

} // namespace
} // namespace zl::abap::cli
