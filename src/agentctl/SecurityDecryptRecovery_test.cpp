// security decrypt after a kill and when its own rollback meets trouble: the
// databases end up under the key config.toml names (but those the agent keeps
// unencrypted), or the messages say exactly which do not.
#include "InstallationDecryption.h"
#include "sqlite3xt/EncryptionException.h"
#include "testing/SecurityDecryptFixture.h"
#include "util/testing/SmallFileSystem.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zl::abap::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using table::testing::keyOf;
using table::testing::rowCountWith;
using table::testing::writeKeyedDb;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::ProgramStoppedAtWrite;

using SecurityDecryptRecovery = testing::SecurityDecryptFixture;

// Joins the paths the way the messages list them: the separator goes before each path but the
// first, so two files give "a, b" and an empty list gives empty text.
std::string joined(const std::vector<fs::path>& files)
{
    std::string text;
    for (const auto& file : files)
        text += (text.empty() ? "" : ", ") + file.string();
    return text;
}

// Holds `file` in an exclusive transaction in a child process until destroyed.
std::unique_ptr<ForkedChild> holdExclusively(const fs::path& file, const table::DbKeyBytes& key)
{
    // The child opens its own connection and signals only after the exclusive transaction has
    // begun, so the lock is in place once waitReady succeeds. The transaction is never committed;
    // it ends with the child. File and key are captured by value, so the child does not depend on
    // the caller's variables.
    auto holder = std::make_unique<ForkedChild>([file, key](const ForkedChild::Side& side) {
        sqlite3* db = nullptr;
        table::open_database(file.string().c_str(), &db, key);
        table::testing::execOrThrow(db, "BEGIN EXCLUSIVE;");
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    // Without this check a test would run on with an unlocked database and fail later for a reason
    // that is hard to see.
    if (!holder->waitReady())
        throw std::runtime_error("the child process could not hold " + file.string());
    return holder;
}

// A run killed while it re-keys its last database leaves the others it
// decrypted without a key under a keyed config.toml; a second run that fails in
// its database pass encrypts them again, row for row, says so, and a third run
// once the cause is gone completes the decryption.
TEST_F(SecurityDecryptRecovery, AFailingRunAfterAKilledOneEncryptsAgainWhatTheKilledRunDecrypted)
{
    // One way for the second run to fail, with the message it must end with. The returned holder
    // keeps the cause in place for as long as it exists; a cause that lies in the file itself
    // needs none and returns null.
    struct Case {
        const char* name;
        // Makes the second run fail in its database pass, until the holder it returns is gone.
        std::function<std::shared_ptr<void>(SecurityDecryptRecovery&)> cause;
        // A database under another key fails alone and the pass goes on; a
        // locked one ends the pass.
        bool passGoesOn;
        std::function<std::string(const fs::path& culprit, const std::vector<fs::path>& leftDecrypted,
                                  const fs::path& config)>
            expected;
    };
    const fs::path foreignName = fs::path("PerfHist") / "foreign.db";
    const std::vector<Case> cases{
        {"a database under another key",
         [&](SecurityDecryptRecovery& t) -> std::shared_ptr<void> {
             // Key 77 is not the one config.toml names, so this file cannot be decrypted with it,
             // however often a run tries.
             writeKeyedDb(t.privateDir / foreignName, keyOf(77));
             return nullptr;
         },
         true,
         [](const fs::path& culprit, const std::vector<fs::path>& leftDecrypted, const fs::path& config) {
             return "Decryption failed for " + culprit.string() + ". Config file " + config.string() +
                    " keeps its key and the db files are encrypted with it as before the decryption, " +
                    joined(leftDecrypted) +
                    " too, which an earlier decryption that did not complete had left unencrypted.\n";
         }},
        {"a database another process holds locked",
         [&](SecurityDecryptRecovery& t) -> std::shared_ptr<void> {
             // Written under the same key as the others, so the lock is the only reason for the
             // failure.
             writeKeyedDb(t.privateDir / foreignName, t.key);
             return holdExclusively(t.privateDir / foreignName, t.key);
         },
         false,
         [](const fs::path&, const std::vector<fs::path>&, const fs::path&) {
             return std::string("Decryption process encountered errors. All changes have been reverted and files "
                                "re-encrypted to their original state.\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh installation, because the one before it ends with every
        // database decrypted and the key gone from config.toml.
        reinstallWithDatabases();
        table::testing::writeLargeKeyedDb(privateDir / "Footprints" / "QAS" / "Footprints.db", key);
        // Counted before the culprit is written, so the comparisons further down do not expect it
        // among the files.
        const auto before = rowCountsOfAll(key);
        const std::string config = readFile(defaultConfig());

        // Killed at the last keyed database it meets: each one before is decrypted by then.
        auto keyed = databasesInWalkOrder();
        // The plain database never had a key and is passed over by the decryption. Left in the
        // list, it could be taken for the last one to be re-keyed.
        std::erase(keyed, plainFile());
        const fs::path killedAt = keyed.back();
        const ProgramStoppedAtWrite killed(ZL_AGENTCTL_PROGRAM, {"security", "decrypt"}, environment(),
                                           table::testing::killAtRekeyedHeader(killedAt), workDir);
        ASSERT_TRUE(killed.killed()) << "security decrypt was not killed re-keying " << killedAt;
        // Everything before the killed one in walk order: with four keyed databases, the first
        // three have lost their key and the fourth has not.
        const std::vector<fs::path> leftDecrypted(keyed.begin(), keyed.end() - 1);
        // Secures the starting point of the test: if these files still had their key, the second
        // run would have nothing left over to encrypt again.
        for (const auto& file : leftDecrypted)
            ASSERT_FALSE(table::hasEncryptedHeader(file)) << file;
        // The list includes the database at which the run was killed, although that one was not
        // finished. A next run can therefore not take a listed name as proof that the file is
        // decrypted.
        EXPECT_EQ(parseDecryptionState(readFile(stateFile())), keyed) << "each database is named before it is re-keyed";

        const fs::path culprit = privateDir / foreignName;
        auto holder = c.cause(*this);
        const auto failing = agentctl({"security", "decrypt"});
        // The holder goes before the checks, which open the databases themselves and would
        // otherwise meet the lock.
        holder.reset();
        EXPECT_EQ(failing.exitCode, 1) << failing.out << failing.err;
        for (const auto& file : leftDecrypted) {
            // When the lock ends the pass early, the run may stop before it has reached every
            // leftover, so this line is required only where the pass goes on. The line about
            // encrypting again is required in both cases.
            if (c.passGoesOn) {
                EXPECT_THAT(failing.out, HasSubstr("The db file " + file.string() +
                                                   " was decrypted by an earlier decryption that did not complete\n"));
            }
            EXPECT_THAT(failing.out, HasSubstr("Encrypted db file again: " + file.string() + "\n"));
        }
        EXPECT_THAT(failing.err, HasSubstr(c.expected(culprit, leftDecrypted, defaultConfig())));
        EXPECT_THAT(failing.out + failing.err, Not(HasSubstr("couldn't be encrypted back")));
        EXPECT_EQ(readFile(defaultConfig()), config);
        // Every database opens with the key config.toml names, but the one kept unencrypted on purpose.
        std::vector<fs::path> unkeyed{plainFile()};
        // The list names the exceptions to the key. The culprit belongs there only when it was
        // written under another key; the locked one has the usual key and must open with it.
        if (c.passGoesOn)
            unkeyed.push_back(culprit);
        expectEveryDatabaseReadsWith(key, unkeyed);
        for (const auto& [file, tables] : before)
            EXPECT_EQ(table::testing::rowCountsWith(file, key), tables) << file;
        EXPECT_EQ(rowCountWith(plainFile(), {}), 50);

        // Deleting the file removes the cause in either case, since both put the trouble under the
        // same name.
        fs::remove(culprit);
        const auto completing = agentctl({"security", "decrypt"});
        ASSERT_EQ(completing.exitCode, 0) << completing.out << completing.err;
        // An empty key in config.toml together with databases that open without one is what a
        // completed decryption looks like. The state file has to be gone too, as it stands for
        // unfinished work.
        EXPECT_EQ(config::loadConfig(defaultConfig()).settings.key.hex, "");
        for (const auto& [file, tables] : before)
            EXPECT_EQ(table::testing::rowCountsWith(file, {}), tables) << file;
        EXPECT_FALSE(fs::exists(stateFile()));
    }
}

// A decrypted database another process holds while the rollback runs: the
// rollback names it, still encrypts the others and ends normally; once it is
// free, the next run completes the decryption.
TEST_F(SecurityDecryptRecovery, ARollbackNamesTheDatabaseItCannotEncryptAgainAndRestoresTheOthers)
{
    install();
    writeDatabases();
    std::vector<fs::path> tried;
    std::unique_ptr<ForkedChild> holder;
    DecryptionSeams seams;
    // The first call decrypts its file for real. The second call locks that first file, which by
    // now opens with an empty key, and then throws before touching its own. The rollback thus has
    // exactly one database to encrypt again, and that one is locked.
    seams.decryptFile = [&](const fs::path& file, const table::DbKeyBytes& k) {
        tried.push_back(file);
        if (tried.size() == 2) {
            holder = holdExclusively(tried.front(), {});
            throw table::EncryptionException("injected");
        }
        return table::decrypt(file, k);
    };

    // The injected exception comes out to the caller after the rollback has run; the rollback's
    // own trouble shows only in the log and does not take its place.
    EXPECT_THROW(decryptInProcess(seams), table::EncryptionException);
    // Exactly two calls show that the pass ended at the exception and no further database was
    // decrypted.
    ASSERT_EQ(tried.size(), 2U);
    const fs::path held = tried.front();
    EXPECT_THAT(log.str(), HasSubstr("[error] The db file " + held.string() + " couldn't be encrypted back. "));
    EXPECT_THAT(log.str(), HasSubstr("database is locked"));
    EXPECT_THAT(log.str(), HasSubstr("[error] Decryption process encountered errors and could not encrypt " +
                                     held.string() +
                                     " again: these db files stay unencrypted while config file " +
                                     defaultConfig().string() +
                                     " keeps its key. Run security decrypt again once the cause is mended: it "
                                     "decrypts them with the others, or encrypts them again.\n"));
    EXPECT_THAT(log.str(), Not(HasSubstr("All changes have been reverted")));
    // This covers the second file in tried as well: it was named for decryption but never changed,
    // so it still opens with the key.
    for (const auto& file : keyedFiles()) {
        if (file != held) {
            EXPECT_EQ(rowCountWith(file, key), 50) << file;
        }
    }
    // The state file stays and names both files, the held one and the one whose decryption failed,
    // which gives the next run its list of what may be unencrypted.
    EXPECT_EQ(parseDecryptionState(readFile(stateFile())), tried);
    // The child has to let go before the file can be read here. Opening it with an empty key and
    // finding all 50 rows shows that it stayed unencrypted but whole.
    holder.reset();
    EXPECT_EQ(rowCountWith(held, {}), 50);

    const auto again = agentctl({"security", "decrypt"});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    for (const auto& file : keyedFiles())
        EXPECT_EQ(rowCountWith(file, {}), 50) << file;
}

// config.toml cannot be put back (its disk became read-only after the
// rewrite): the databases are encrypted again all the same, and the message
// says where the text with their key is.
TEST_F(SecurityDecryptRecovery, TheDatabasesAreEncryptedAgainWhenConfigTomlCannotBePutBack)
{
    install();
    writeDatabases();
    std::string why;
    // Only the config folder lies on the small file system, so it can be made read-only while the
    // databases and the install folder stay writable. Where it cannot be mounted, the test is
    // skipped with the reason.
    const auto small = testing::SmallFileSystem::mount(dir.path() / "config", "1m", why);
    if (!small)
        GTEST_SKIP() << why;
    const fs::path config = dir.path() / "config" / "config.toml";
    const fs::path backup = config.string() + ".bak";
    // The copy is the configuration this run works on. It still names the same installation, so
    // the databases are the ones written above.
    fs::copy_file(defaultConfig(), config);
    const std::string before = readFile(config);
    DecryptionSeams seams;
    seams.afterConfigStep = [&](std::string_view step) {
        // At this step the new text is already in config.toml and the backup exists. Making the
        // disk read-only now lets the run fail late enough that the old text has to be put back,
        // and stops it from being put back.
        if (step == "written") {
            ASSERT_TRUE(small->setReadOnly(true));
        }
    };

    // Called in the test's process, because the hook cannot be handed to the built program. The
    // failure comes back as exit code 1 and not as an exception.
    EXPECT_EQ(decryptInstallation(config, config::loadConfig(config), *logger, seams), 1);
    ASSERT_TRUE(small->setReadOnly(false));
    EXPECT_THAT(log.str(), HasSubstr("[error] Cannot write the decrypted config file " + config.string() + ": "));
    EXPECT_THAT(log.str(), HasSubstr("[error] Config file " + config.string() + " couldn't be put back: "));
    EXPECT_THAT(log.str(), HasSubstr("Read-only file system"));
    EXPECT_THAT(log.str(), HasSubstr(". It is the decrypted one, without a key, while the db files are encrypted "
                                     "again with the key it had before; its text from before the decryption is in " +
                                     backup.string() + ": copy it over " + config.string() + ".\n"));
    EXPECT_THAT(log.str(), Not(HasSubstr("All changes have been reverted")));
    expectKeyedFilesRestored();
    // The state the message describes: the configuration in place has no key while the databases
    // have theirs again. The backup must match the old text exactly, since the user is told to
    // copy it back.
    EXPECT_EQ(config::loadConfig(config).settings.key.hex, "");
    EXPECT_EQ(readFile(backup), before);
}

// What the state file holds, and a state file or install folder the run cannot
// use: nothing is decrypted.
TEST_F(SecurityDecryptRecovery, TheStateFileNamesTheDecryptedDatabasesAndOneThatCannotBeUsedStopsTheRun)
{
    // The second path contains a blank and quotation marks, so writing and reading the list back
    // shows that names are escaped and restored unchanged.
    const std::vector<fs::path> files{"/data/private/a.db", "/data/private/b \"c\".db"};
    // With no files the list is left out instead of being written empty, and a text without it
    // reads back as an empty list.
    EXPECT_EQ(decryptionStateText({}), R"({"EncryptionState":"decryption"})");
    EXPECT_EQ(decryptionStateText(files),
              R"({"EncryptionState":"decryption","DecryptedFiles":["/data/private/a.db","/data/private/b \"c\".db"]})");
    EXPECT_EQ(parseDecryptionState(decryptionStateText(files)), files);
    EXPECT_TRUE(parseDecryptionState(R"({"EncryptionState":"decryption"})").empty());
    EXPECT_TRUE(parseDecryptionState("").empty()) << "left empty by a writer that died";
    // In turn: not an object, cut short, another state, a text where the list belongs, and a
    // number in the list. Each must throw, because a state that is half understood could hide a
    // decrypted database.
    for (const char* bad : {"[]", "{", R"({"EncryptionState":"encryption"})",
                            R"({"EncryptionState":"decryption","DecryptedFiles":"a.db"})",
                            R"({"EncryptionState":"decryption","DecryptedFiles":[1]})"})
        EXPECT_THROW(parseDecryptionState(bad), std::runtime_error) << bad;

    // The expected text is a function because the paths in it are known only once the installation
    // for the case exists.
    struct Case {
        const char* name;
        std::function<void(SecurityDecryptRecovery&)> arrange;
        std::function<std::string(const SecurityDecryptRecovery&)> expected;
    };
    const std::vector<Case> cases{
        {"a state file that cannot be understood",
         [](SecurityDecryptRecovery& t) { std::ofstream(t.stateFile()) << R"({"EncryptionState":"encryption"})"; },
         [](const SecurityDecryptRecovery& t) {
             return "Cannot decrypt now. The decryption state file " + t.stateFile().string() +
                    " cannot be understood: its \"EncryptionState\" is not \"decryption\". Nothing was changed.\n";
         }},
        {"an install folder that does not exist",
         [](SecurityDecryptRecovery& t) {
             // Points the configuration at a folder that does not exist. The state file belongs in
             // the install folder and has to be written before the first database is re-keyed, so
             // the run fails while everything is still untouched.
             auto changed = config::loadConfig(t.defaultConfig());
             changed.settings.install = t.dir.path() / "gone";
             config::writeConfig(config::toToml(changed), t.defaultConfig());
         },
         [](const SecurityDecryptRecovery& t) {
             return "Cannot decrypt now. Cannot create a temporary file for " +
                    (t.dir.path() / "gone" / kEncryptionStateFileName).string() +
                    ": No such file or directory. Nothing was changed.\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reinstallWithDatabases();
        // Comes before the configuration is read for comparison, because the second case changes
        // config.toml itself; the run is measured against the changed text.
        c.arrange(*this);
        const std::string config = readFile(defaultConfig());

        const auto run = agentctl({"security", "decrypt"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(c.expected(*this)));
        EXPECT_EQ(readFile(defaultConfig()), config);
        // An unchanged config.toml does not prove enough on its own: the databases must also still
        // open with the key it names.
        expectKeyedFilesRestored();
    }
}

} // namespace
} // namespace zl::abap::cli
