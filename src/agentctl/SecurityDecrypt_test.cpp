// security decrypt on a temporary installation: real database files under the
// installation key, agentctl run as a process, and the decryption called
// in-process where a failure is injected.
#include "InstallationDecryption.h"
#include "sqlite3xt/EncryptionException.h"
#include "testing/SecurityDecryptFixture.h"
#include "util/testing/SmallFileSystem.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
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

using SecurityDecrypt = testing::SecurityDecryptFixture;
using testing::expectNoSecretIn;
using testing::kProxyPassword;
using testing::kProxyUser;
using testing::kSapPassword;
using testing::kSapUser;
using testing::kToken;

// Runs the command twice on one installation. The first run must leave everything readable without
// a key and remove both the backup and the state file; the second must find nothing left to do.
TEST_F(SecurityDecrypt, DecryptsEveryDatabaseAndTheConfigurationAndASecondRunChangesNothing)
{
    install();
    writeDatabases();
    // A backup left from earlier must not stop the run, and it must not survive it either: the run
    // reports the path as removed and the file is gone at the end.
    std::ofstream(backupFile()) << "an older backup";

    const auto run = agentctl({"security", "decrypt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& file : keyedFiles()) {
        EXPECT_THAT(run.out, HasSubstr("Decrypted db file: " + file.string() + "\n"));
        // An empty key opens the file as a plain database, so the 50 rows show that the pages are
        // readable and not only that the header looks plain.
        EXPECT_EQ(rowCountWith(file, {}), 50) << file;
        EXPECT_FALSE(table::hasEncryptedHeader(file));
    }
    EXPECT_THAT(run.out, HasSubstr("The db file " + plainFile().string() + " was already unencrypted\n"));
    EXPECT_EQ(rowCountWith(plainFile(), {}), 50);
    // This name must not turn up at all, neither as decrypted nor as already unencrypted.
    EXPECT_THAT(run.out, Not(HasSubstr("X.DB")));
    // The empty file must still have zero bytes; a run that wrote a database header into it would
    // fail here.
    EXPECT_EQ(fs::file_size(emptyFile()), 0U);
    EXPECT_THAT(run.out, HasSubstr("Decrypted config file: " + defaultConfig().string() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Decryption completed successfully. Backup config file " + backupFile().string() +
                                   " removed.\n"));
    EXPECT_EQ(run.err, "");
    expectNoSecretIn(run.out);
    // The key counts as a secret of its own: the run works with it while it prints these messages.
    EXPECT_THAT(run.out, Not(HasSubstr(installed.settings.key.hex)));

    // With key and iv empty, the loader has nothing to decrypt with, so credentials that equal the
    // clear constants must be stored as plain text.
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

    // Kept as text and not as parsed values, so that even a rewrite with the same settings but
    // another layout would show after the second run.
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
    // A missing private directory is reported on standard output and is no failure: the
    // configuration is still decrypted and the exit code stays 0.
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
    // This database is encrypted with a key other than the one in config.toml, so the run can
    // neither read nor re-key it.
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
    // Each database was named in the state file before it was re-keyed.
    auto named = parseDecryptionState(readFile(stateFile()));
    // Both lists are sorted because the order in which the run names the files does not matter
    // here. Comparing them as a whole also shows that the plain database is not in the state file,
    // while the foreign one is, although its decryption failed.
    auto tried = keyedFiles();
    tried.push_back(foreign);
    std::ranges::sort(named);
    std::ranges::sort(tried);
    EXPECT_EQ(named, tried);
    EXPECT_EQ(rowCountWith(foreign, keyOf(77)), 50);

    // Moving the file out of the private directory is enough to get past the failure. The second
    // run starts with the state file of the first one still there, completes the work and removes
    // it.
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
    // Plain text has no database header, so the run cannot take this file for an unencrypted
    // database and has to fail on it.
    std::ofstream(notes) << "not a database\n";
    const std::string before = readFile(defaultConfig());

    const auto run = agentctl({"security", "decrypt"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Cannot decrypt " + notes.string() + " db file with the provided db key\n"));
    EXPECT_THAT(run.err, HasSubstr("Decryption process encountered errors. All changes have been reverted and files "
                                   "re-encrypted to their original state.\n"));
    EXPECT_THAT(run.err, HasSubstr("Decryption failed for " + notes.string() + ": nothing was changed. Config file " +
                                   defaultConfig().string() + " keeps its key and the db files are as they were.\n"));
    // The revert concerns the databases of the installation; the text file must come through with
    // its bytes unchanged, as the next check shows.
    expectKeyedFilesRestored();
    EXPECT_EQ(readFile(notes), "not a database\n");
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(fs::exists(backupFile()));
}

TEST_F(SecurityDecrypt, WithoutAKeyPlainDatabasesAreKeptAndEncryptedOnesFail)
{
    // Passing false installs a configuration without a key, so an encrypted database cannot be
    // opened and only plain ones can be accepted.
    install(false);
    const fs::path plain = privateDir / "PerfHist" / "plain.db";
    const fs::path keyed = privateDir / "PerfHist" / "keyed.db";
    // An empty key makes the helper write a plain database, which is why the run reports it as
    // already unencrypted.
    writeKeyedDb(plain, {});
    writeKeyedDb(keyed, keyOf(5));

    const auto run = agentctl({"security", "decrypt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("The db file " + plain.string() + " was already unencrypted\n"));
    EXPECT_THAT(run.err, HasSubstr("Cannot decrypt " + keyed.string() + " db file with the provided db key\n"));
    EXPECT_EQ(rowCountWith(plain, {}), 50);
    // The encrypted file still opens with its own key, so the failed attempt left its content
    // alone.
    EXPECT_EQ(rowCountWith(keyed, keyOf(5)), 50);
}

TEST_F(SecurityDecrypt, AnExceptionAfterTwoFilesEncryptsThoseTwoAgainAndLeavesTheConfiguration)
{
    install();
    writeDatabases();
    const std::string before = readFile(defaultConfig());
    int calls = 0;
    DecryptionSeams seams;
    // Stands in for the decryption of one file. Calls 1 and 2 do the real work; call 3 throws
    // before it touches its file, which leaves exactly two databases to encrypt again. The plain
    // database does not come through here and so does not count.
    seams.decryptFile = [&](const fs::path& file, const table::DbKeyBytes& k) {
        if (++calls == 3)
            throw table::EncryptionException("injected");
        return table::decrypt(file, k);
    };

    // The exception reaches the caller and is not turned into an exit code. The revert has already
    // happened by then, as the log and the files below show.
    EXPECT_THROW(decryptInProcess(seams), table::EncryptionException);
    EXPECT_EQ(calls, 3);
    // Three keyed databases must exist, or the third call would not be the last one and the counts
    // below would mean something else.
    EXPECT_EQ(std::ranges::count_if(keyedFiles(), [](const fs::path& f) { return fs::exists(f); }), 3);
    EXPECT_THAT(log.str(), HasSubstr("[warning] Decryption process encountered errors. All changes have been "
                                     "reverted and files re-encrypted to their original state.\n"));
    // plain, two decrypted, the two encrypted again, reverted
    EXPECT_EQ(std::ranges::count(log.str(), '\n'), 6) << log.str();
    // The projection turns each path into whether its line about being encrypted again was logged,
    // and count adds up the true ones. Only the number is checked, as which two files came first
    // depends on the order of the run.
    EXPECT_EQ(std::ranges::count(keyedFiles(), true,
                                 [&](const fs::path& f) {
                                     return log.str().find("[info] Encrypted db file again: " + f.string() + "\n") !=
                                            std::string::npos;
                                 }),
              2)
        << log.str();
    expectKeyedFilesRestored();
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_FALSE(fs::exists(backupFile()));
    // The state file outlives a reverted run; only a run that succeeds removes it.
    EXPECT_TRUE(fs::exists(stateFile()));
}

// Holds a read transaction on `file` in a child process until destroyed.
class ReaderProcess {
public:
    // Returns only once the child holds its transaction. The child reports that through the ready
    // pipe and then blocks on the release pipe until the destructor closes it.
    ReaderProcess(const fs::path& file, const table::DbKeyBytes& key)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            throw std::runtime_error("pipe");
        // Both pipes have to exist before the fork, so that parent and child share their ends.
        pid_ = ::fork();
        // The child closes the ends it does not use. Its copy of the write end of release_ matters
        // most: while that stayed open, its own read would never see the end of the file.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            sqlite3* db = nullptr;
            table::open_database(file.string().c_str(), &db, key);
            // BEGIN alone takes no lock in SQLite. The SELECT starts the read transaction, which
            // stays open because nothing commits it.
            table::testing::execOrThrow(db, "BEGIN; SELECT count(*) FROM t;");
            // The value of the byte has no meaning, only its arrival does. Afterwards the child
            // leaves through _exit, which skips the destructors and exit handlers it inherited
            // from the test process.
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char byte = 0;
        // The parent has closed its own write end by now, so a child that ended before writing
        // makes this read return 0 and does not leave it waiting.
        if (::read(ready[0], &byte, 1) != 1)
            throw std::runtime_error("reader did not start");
        ::close(ready[0]);
    }
    // Closing the write end is the release signal, as it ends the read in the child. The wait that
    // follows makes sure the child and its lock are gone before the test goes on.
    ~ReaderProcess()
    {
        ::close(release_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would close the same pipe end and wait for the same process a second time.
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

private:
    pid_t pid_ = -1;
    // The child reads from the first end and the parent holds the second. No data is written to
    // it; only the closing counts.
    int release_[2]{-1, -1};
};

TEST_F(SecurityDecrypt, ADatabaseHeldByAReaderRevertsTheRunAndEndsWithOne)
{
    install();
    writeDatabases();
    const std::string before = readFile(defaultConfig());
    const fs::path held = privateDir / "PerfHist" / "held.db";
    writeKeyedDb(held, key);

    // Declared outside the block so that the result outlives the reader, whose transaction must
    // have ended before the databases are checked.
    testing::ProgramRun run;
    {
        const ReaderProcess reader(held, key);
        run = agentctl({"security", "decrypt"});
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Decryption process encountered errors. All changes have been reverted and files "
                                   "re-encrypted to their original state.\n"));
    // A reader does not keep others from reading, so the run gets as far as re-keying the file,
    // and the error has to come from that step.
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
    // The text of this older backup must be gone by the first step already: the seam below expects
    // the current configuration at the backup path each time it is called.
    std::ofstream(backupFile()) << "an older backup";
    std::vector<std::string> steps;
    DecryptionSeams seams;
    // Called between the steps of the rewrite, the moments at which a crash would leave the files
    // as they are seen here. At each one config.toml must parse and the backup must hold the text
    // from before the run.
    seams.afterConfigStep = [&](std::string_view step) {
        steps.emplace_back(step);
        // Parsed directly: the seam runs under the exclusive configuration lock.
        EXPECT_NO_THROW(EXPECT_TRUE(toml::parse(defaultConfig()).contains("settings"))) << step;
        EXPECT_EQ(readFile(backupFile()), before) << step;
    };
    EXPECT_EQ(decryptInProcess(seams), 0) << log.str();
    // Comparing the whole list fixes the order as well: the backup has to be complete before
    // config.toml is replaced, or a failure in between would leave nothing to go back to.
    EXPECT_EQ(steps, (std::vector<std::string>{"backup", "written"}));
    EXPECT_EQ(config::loadConfig(defaultConfig()).rfc.at(0).password, kSapPassword);
}

TEST_F(SecurityDecrypt, AMissingConfigurationFileChangesNothing)
{
    install();
    const fs::path missing = dir.path() / "none" / "config.toml";
    // A missing file gives exit code 1 and no exception, although valid settings were passed in.
    EXPECT_EQ(decryptInstallation(missing, installed, *logger), 1);
    // The log is compared as a whole, so this one line is everything the run reported. The check
    // comes before the state file is written.
    EXPECT_EQ(log.str(), "[error] Config file " + missing.string() + " does not exist.\n");
    EXPECT_FALSE(fs::exists(stateFile()));
}

// Killed while it rewrites a database of several MB, then run again: every
// table of every database reads without a key, row for row.
TEST_F(SecurityDecrypt, KilledWhileRekeyingThenRunAgainLosesNothing)
{
    install();
    writeDatabases();
    const fs::path large = privateDir / "Footprints" / "QAS" / "Footprints.db";
    table::testing::writeLargeKeyedDb(large, key);
    // Row counts by file and table, read with the key. The same map read without a key at the end
    // must be equal, which covers lost tables as well as lost rows.
    const auto before = rowCountsOfAll(key);
    // Makes sure the large database is in the map with both of its tables, as an empty entry would
    // let the final comparison prove little.
    ASSERT_EQ(before.at(large).size(), 2U);

    // Kills the program at the write of the re-keyed header of the large file, in the middle of
    // the transaction that re-keys it.
    const zl::abap::testing::ProgramStoppedAtWrite decrypt(ZL_AGENTCTL_PROGRAM, {"security", "decrypt"},
                                                           environment(), table::testing::killAtRekeyedHeader(large),
                                                           workDir);
    // These three checks confirm the awkward state the test needs: the header already looks plain,
    // yet the journal is still there, so the transaction is unfinished and SQLite has to roll it
    // back at the next open.
    ASSERT_TRUE(decrypt.killed()) << "security decrypt was not killed re-keying " << large;
    ASSERT_FALSE(table::hasEncryptedHeader(large));
    ASSERT_TRUE(fs::exists(large.string() + "-journal"));

    const auto again = agentctl({"security", "decrypt"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The file must be decrypted anew. A run that trusted the plain header would call it already
    // unencrypted and leave pages under the old key.
    EXPECT_THAT(again.out, HasSubstr("Decrypted db file: " + large.string() + "\n"));
    EXPECT_EQ(config::loadConfig(defaultConfig()).settings.key.hex, "");
    EXPECT_EQ(rowCountsOfAll({}), before);
}

// A failure between the first re-keyed database and the removal of the backup
// leaves config.toml, text and key, and the databases under that key.
TEST_F(SecurityDecrypt, TheConfigurationRewriteFailingLeavesTheInstallationAsItWas)
{
    struct Case {
        const char* name;
        std::function<int(SecurityDecrypt&)> run; // the exit code
        // Text that the log must contain as the cause of the failure.
        std::string reason;
        // Tells the two outcomes apart: config.toml was not yet replaced, or it was and had to be
        // restored.
        std::string configOutcome;
    };
    const std::vector<Case> cases{
        {"a directory at the backup path",
         [](SecurityDecrypt& t) {
             // The subdirectory keeps the directory from being empty, so it can neither be removed
             // as an empty directory nor be replaced by a file.
             fs::create_directories(t.backupFile() / "kept");
             const auto run = t.agentctl({"security", "decrypt"});
             // The errors of the process go into the log of the fixture, so that both cases can be
             // checked in the same way below.
             t.log << run.err;
             return run.exitCode;
         },
         "Directory not empty", "was left as it was"},
        {"a failure once config.toml was replaced",
         [](SecurityDecrypt& t) {
             DecryptionSeams seams;
             // Throws only after the plain text has taken the place of config.toml, so the old
             // content has to be brought back.
             seams.afterConfigStep = [](std::string_view step) {
                 if (step == "written")
                     throw std::runtime_error("injected");
             };
             return t.decryptInProcess(seams);
         },
         "injected", "was put back as it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or messages from the first one could satisfy the checks of the
        // second.
        log.str("");
        reinstallWithDatabases();
        const std::string before = readFile(defaultConfig());
        // A file that is replaced and put back may be a new file, so its permissions are compared
        // as well as its text.
        const auto mode = fs::status(defaultConfig()).permissions();

        // A failure in this phase ends as exit code 1 even where the seam throws, unlike an
        // exception from decryptFile, which reaches the caller.
        EXPECT_EQ(c.run(*this), 1);
        EXPECT_THAT(log.str(), HasSubstr("Cannot write the decrypted config file " + defaultConfig().string() + ": "));
        EXPECT_THAT(log.str(), HasSubstr(c.reason));
        EXPECT_THAT(log.str(), HasSubstr("Config file " + defaultConfig().string() + " " + c.configOutcome +
                                         ", with its key, and the db files are encrypted with that key again.\n"));
        EXPECT_EQ(readFile(defaultConfig()), before);
        EXPECT_EQ(fs::status(defaultConfig()).permissions(), mode);
        expectKeyedFilesRestored();
    }
}

// A configuration folder without space: the replacement cannot be written.
TEST_F(SecurityDecrypt, AFullConfigurationFolderLeavesTheInstallationAsItWas)
{
    install();
    writeDatabases();
    const fs::path folder = dir.path() / "full";
    std::string why;
    // Mounting may not be possible on the machine that runs the tests; the reason is then in why
    // and the test is skipped, not failed.
    const auto small = testing::SmallFileSystem::mount(folder, "64k", why);
    if (!small)
        GTEST_SKIP() << why;
    const fs::path config = folder / "config.toml";
    // The copy has to be made before fill uses up the space that is left.
    fs::copy_file(defaultConfig(), config);
    const std::string before = readFile(config);
    small->fill();

    const auto run = agentctl({"--config", config.string(), "security", "decrypt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Cannot write the decrypted config file " + config.string() + ": "));
    EXPECT_THAT(run.err, HasSubstr("No space left on device"));
    EXPECT_EQ(readFile(config), before);
    // No partly written backup may stay behind in the full folder.
    EXPECT_FALSE(fs::exists(config.string() + ".bak"));
    expectKeyedFilesRestored();
}

// Stopped while a watcher runs; while it runs itself, a watcher that starts ends at once.
TEST_F(SecurityDecrypt, RefusedWhileAWatcherRunsAndHoldsTheWatchersOffWhileItRuns)
{
    install();
    writeDatabases();
    const std::string before = readFile(defaultConfig());
    struct Case {
        const char* action;
        // The advice depends on the action: the first two can be stopped with a command, while for
        // INIT_BUILD_MAP the user is told to wait.
        std::string expected;
    };
    const std::vector<Case> cases{
        {"FOOTPRINTS", "The watcher action 'FOOTPRINTS' of pipeline 'P1' is running: stop it with 'agentctl "
                       "footprints stop --pipeline P1', then run security decrypt again. Nothing was changed."},
        {"BUILD_MODS", "The watcher action 'BUILD_MODS' of pipeline 'P1' is running: stop it with 'agentctl "
                       "buildmods stop --pipeline P1', then run security decrypt again."},
        {"INIT_BUILD_MAP", "The watcher action 'INIT_BUILD_MAP' of pipeline 'P1' is running: wait until it has "
                           "finished, then run security decrypt again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Its own lock; a build action the build lock too.
        std::vector<util::WatcherInstanceLockKey> keys{{c.action, "P1"}};
        if (std::string_view(c.action) != "FOOTPRINTS")
            keys.push_back(util::watcherLockFor(keys.front()));
        // Lives until the end of the loop body, so the locks of one case are released before the
        // next one takes its own.
        const auto holder = holdWatcherLocks(keys);
        const auto run = agentctl({"security", "decrypt"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(c.expected));
        EXPECT_EQ(readFile(defaultConfig()), before);
        // The refusal comes before any change: no database was re-keyed and no state file was
        // written.
        for (const auto& file : keyedFiles())
            EXPECT_TRUE(table::hasEncryptedHeader(file)) << file;
        EXPECT_FALSE(fs::exists(stateFile()));
    }

    std::vector<int> watcherExits;
    DecryptionSeams seams;
    seams.decryptFile = [&](const fs::path& file, const table::DbKeyBytes& k) {
        // Starts the watchers at the first database only, while the decryption is under way. Later
        // calls find the list filled and go straight to the real work.
        if (watcherExits.empty())
            for (const char* action : {"FOOTPRINTS", "INIT_BUILD_MAP", "BUILD_MODS"})
                watcherExits.push_back(
                    zl::abap::testing::runProgram(ZL_WATCHER_PROGRAM, {action, "P1"}, environment()).exitCode);
        return table::decrypt(file, k);
    };
    EXPECT_EQ(decryptInProcess(seams), 0) << log.str();
    // Three entries, although the seam is called for more than one database, show that each
    // watcher was started once, and each ended with 10.
    EXPECT_EQ(watcherExits, (std::vector<int>{10, 10, 10}));
}

// A database another process holds locked: the failure names the file.
TEST_F(SecurityDecrypt, ALockedDatabaseFailsNamingTheFile)
{
    install();
    writeDatabases();
    const fs::path locked = keyedFiles().front();
    zl::abap::testing::ForkedChild writer([&](const auto& side) {
        sqlite3* db = nullptr;
        table::open_database(locked.string().c_str(), &db, key);
        // EXCLUSIVE takes the lock at once, where the plain BEGIN of ReaderProcess waits for its
        // first SELECT.
        table::testing::execOrThrow(db, "BEGIN EXCLUSIVE;");
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    // Without this wait the command could reach the file before the child has locked it.
    ASSERT_TRUE(writer.waitReady());
    const auto run = agentctl({"security", "decrypt"});
    // The child has to be gone before the databases are checked, or its lock would get in the way
    // of those checks too.
    writer.release();
    writer.wait();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("database is locked"));
    EXPECT_THAT(run.err, HasSubstr("Db file: \"" + locked.string() + "\""));
    expectKeyedFilesRestored();
}

TEST_F(SecurityDecrypt, HelpAndUnknownCommands)
{
    install();
    const auto help = agentctl({"-l", "warning", "security", "help"});
    EXPECT_EQ(help.exitCode, 0);
    // The whole text is compared, so a single log line on standard output would make this fail.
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
