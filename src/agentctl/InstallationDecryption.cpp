/*
 * Takes an installation from a protected key to none, in steps that a failure can undo: the
 * decrypted document is prepared in memory, the watcher locks are taken, the databases are
 * re-keyed, and config.toml is replaced last, because its key is still needed until every database
 * is done. decryptInstallation drives this and records each change before making it. The
 * DecryptionRollback serves failures within the run, and the state file tells a later run what a
 * killed one had touched. Failure paths restore first and then word their report from the
 * RollbackOutcome; success disarms the rollback before the state file is removed.
 */
#include "InstallationDecryption.h"

#include "config/ConfigFileIdentity.h"
#include "config/ConfigFileReplace.h"
#include "config/ConfigFileText.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "crypto/Utils.h"
#include "WatcherLocksHold.h"
#include "util/AgentDirectories.h"
#include "util/FolderSync.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <spdlog/logger.h>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

// Passed through fmt::runtime at each use, so a mismatch between its single placeholder and the
// arguments shows up only at run time.
constexpr std::string_view kAlreadyUnencrypted = "The db file {} was already unencrypted";

void decryptInPlace(std::string& stored, const config::settings& settings)
{
    stored = config::decryptValue(stored, settings);
}

// An absent value stays absent instead of becoming an empty string.
void decryptInPlace(std::optional<std::string>& stored, const config::settings& settings)
{
    if (stored)
        decryptInPlace(*stored, settings);
}

// Exactly three characters are accepted, so "a.db" and "a.DB" match while "a.db3" and "a.db-wal"
// do not. A file named just ".db" has no extension for std::filesystem and does not match either.
bool hasDbExtension(const fs::path& file)
{
    // The casts below matter because std::tolower is undefined for a negative char, which a
    // non-ASCII file name can contain.
    const std::string extension = file.extension().string();
    return extension.size() == 3 && extension[0] == '.' && std::tolower(static_cast<unsigned char>(extension[1])) == 'd' &&
           std::tolower(static_cast<unsigned char>(extension[2])) == 'b';
}

// Regular files (links not followed) named *.db in any case, not empty.
bool isCandidateDbFile(const fs::directory_entry& entry)
{
    // The order of the tests counts: the size is asked only of a regular file, since asking it of
    // another kind of entry may throw.
    return fs::is_regular_file(entry.symlink_status()) && hasDbExtension(entry.path()) && entry.file_size() > 0;
}

// Gives "a.db, b.db" for two files and an empty text for none.
std::string joined(const std::vector<fs::path>& files)
{
    std::string text;
    for (const auto& file : files)
        text += (text.empty() ? "" : ", ") + file.string();
    return text;
}

// Drops the reason from each pair, so that RollbackOutcome::stillDecrypted can be passed to
// joined().
std::vector<fs::path> filesOf(const std::vector<std::pair<fs::path, std::string>>& entries)
{
    std::vector<fs::path> files;
    for (const auto& entry : entries)
        files.push_back(entry.first);
    return files;
}

// The files of a decryption as its state file names them: each is added, and
// the file is on disk, before the database is re-keyed.
class StateFileList {
public:
    // Starts from the names an earlier run left, so that each later write keeps them. The state
    // file object is held by reference and must outlive the list.
    StateFileList(const DecryptionStateFile& file, std::vector<fs::path> named)
        : file_(file), named_(std::move(named))
    {
    }

    void addBeforeRekeying(const fs::path& database)
    {
        // A name already in the list came from the state file or was written by an earlier call,
        // so nothing needs writing again.
        if (std::ranges::find(named_, database) != named_.end())
            return;
        named_.push_back(database);
        // The whole list is written, not just the new name. An exception here leaves
        // decryptDatabases before the database is touched, and decryptInstallation then rolls back
        // the ones already done.
        file_.write(named_);
    }

private:
    const DecryptionStateFile& file_;
    std::vector<fs::path> named_;
};

// An empty list is the condition for going on to rewrite config.toml.
struct DatabasePassResult {
    // The databases that could not be decrypted.
    std::vector<fs::path> failed;
};

// Every database is tried, so that all that fail are named; each one is named
// in the state file and recorded in `rollback` before it is re-keyed. A file
// without encryption that an earlier, interrupted decryption named was
// decrypted by it; one it did not name is left as it is (the agent keeps some
// databases unencrypted).
DatabasePassResult decryptDatabases(const fs::path& privateDir, const table::DbKeyBytes& key, spdlog::logger& logger,
                                    const DecryptionSeams& seams, const std::set<fs::path>& leftByEarlierRun,
                                    StateFileList& state, DecryptionRollback& rollback)
{
    DatabasePassResult result;
    // The iterator does not descend into linked directories. It throws when a directory cannot be
    // read; that ends the pass and reaches the rollback in decryptInstallation.
    for (const auto& entry : fs::recursive_directory_iterator(privateDir)) {
        if (!isCandidateDbFile(entry))
            continue;
        const fs::path& file = entry.path();
        // This branch records nothing in the rollback, because encrypting a database that was
        // plain before would not restore it. Files left by an earlier run are in the rollback
        // already.
        if (!table::isDbFileEncrypted(file, key)) {
            if (leftByEarlierRun.contains(file))
                logger.info("The db file {} was decrypted by an earlier decryption that did not complete",
                            file.string());
            else
                logger.info(fmt::runtime(kAlreadyUnencrypted), file.string());
            continue;
        }
        // Both records come before the re-keying, so neither a kill nor an exception can leave a
        // decrypted file unnamed. The reverse case, a named file that is still encrypted, does no
        // harm: restoreDatabases skips it.
        state.addBeforeRekeying(file);
        rollback.recordDecrypted(file);
        const auto outcome = seams.decryptFile(file, key);
        if (outcome == table::EncryptionResult::Rekeyed) {
            logger.info("Decrypted db file: {}", file.string());
        } else if (outcome == table::EncryptionResult::Unchanged) {
            logger.info(fmt::runtime(kAlreadyUnencrypted), file.string());
        } else if (outcome.error() == table::EncryptionUnexpected::WrongKey) {
            // The loop goes on after a failure, but one entry in `failed` is enough to make
            // decryptInstallation undo the whole pass.
            logger.error("Cannot decrypt {} db file with the provided db key", file.string());
            result.failed.push_back(file);
        } else if (outcome.error() == table::EncryptionUnexpected::AlreadyDecrypted) {
            // Reported as an error value by the decryption, yet the file is in the wanted state,
            // so it does not count as failed and does not block the rewrite of config.toml.
            logger.warn(fmt::runtime(kAlreadyUnencrypted), file.string());
        } else {
            logger.error("Unexpected error while decrypting {} db file: {}", file.string(),
                         table::encryptionUnexpectedText(outcome.error()));
            result.failed.push_back(file);
        }
    }
    return result;
}

// The seam is empty by default, and calling an empty std::function would throw.
void notifyStep(const DecryptionSeams& seams, std::string_view step)
{
    if (seams.afterConfigStep)
        seams.afterConfigStep(step);
}

// The old file stays reachable under the backup path while the new text
// replaces config.toml atomically, so the configuration never goes missing.
void rewriteConfig(const ConfigRewrite& rewrite, const config::ConfigDocument& document, const DecryptionSeams& seams,
                   DecryptionRollback& rollback)
{
    // The check, the backup and the replacement share one lock. An exception releases it on the
    // way out, before restoreConfig takes the same lock again.
    config::withExclusiveConfigLock(rewrite.configPath, [&] {
        // Recorded before the first change, so a failure at any later step has something to undo;
        // restoreConfig finds out from the files how far the rewrite got.
        rollback.recordConfigRewrite(rewrite);
        // Before the backup could become a second name of another program's file.
        config::checkConfigUnchangedSinceRead(rewrite.configPath);
        // Creating a hard link fails when the name exists, so a backup left by an earlier run has
        // to go first. Removing a missing file is not an error.
        fs::remove(rewrite.backupPath);
        fs::create_hard_link(rewrite.configPath, rewrite.backupPath);
        notifyStep(seams, "backup");
        config::replaceConfigFile(document, rewrite.configPath);
        notifyStep(seams, "written");
    });
}

// Binary mode keeps the bytes as they are, which the rollback's comparisons with the original and
// decrypted texts rely on.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The input stream is tested, not `text`: for an empty file the insertion sets the fail bit of
    // `text` only, so an empty file yields an empty string, while one that cannot be opened
    // throws.
    if (!in)
        throw fs::filesystem_error("Cannot read", file, std::make_error_code(std::errc::io_error));
    return text.str();
}

// The text of a regular file; none when there is none or it cannot be read.
std::optional<std::string> textIfReadable(const fs::path& file) noexcept
{
    // Nothing may escape a noexcept function. A missing or unreadable file gives nullopt, which
    // compares unequal to any text, even an empty one.
    try {
        std::error_code error;
        if (fs::is_regular_file(file, error))
            return readText(file);
    } catch (...) {
    }
    return std::nullopt;
}

// Stops here, and says why, when a watcher runs: it would find its databases
// under another key halfway through a batch.
std::optional<std::vector<util::WatcherInstanceLock>> holdWatchers(const config::G_Config& config,
                                                                   spdlog::logger& logger)
{
    // The aliasing constructor with an empty owner gives a shared_ptr that points to the logger
    // without owning it, so the caller's logger is not deleted when the pointer goes.
    const std::shared_ptr<spdlog::logger> shared(std::shared_ptr<void>(), &logger);
    auto held = holdWatcherLocks(config, shared);
    if (!held) {
        logger.error("Cannot decrypt now. {}", held.error());
        return std::nullopt;
    }
    // The locks move to the caller, who must keep them for as long as the databases and
    // config.toml are being changed.
    return std::move(*held);
}

// What the databases are after a rollback, for the operator: nothing when all
// were encrypted again (the rollback said so).
void reportDatabasesLeftDecrypted(const RollbackOutcome& outcome, const fs::path& configPath, spdlog::logger& logger)
{
    if (outcome.databasesRestored())
        return;
    logger.error("Decryption process encountered errors and could not encrypt {} again: these db files stay "
                 "unencrypted while config file {} keeps its key. Run security decrypt again once the cause is "
                 "mended: it decrypts them with the others, or encrypts them again.",
                 joined(filesOf(outcome.stillDecrypted)), configPath.string());
}

// Two sets of files are reported: `failed` could not be decrypted, while outcome.stillDecrypted
// could not be encrypted back. The text that nothing was changed is used only when neither a file
// stayed plain nor one from an earlier run was encrypted again, since the latter differs from the
// state in which this run began.
void reportFailedDatabasePass(const std::vector<fs::path>& failed, const RollbackOutcome& outcome,
                              const fs::path& configPath, spdlog::logger& logger)
{
    reportDatabasesLeftDecrypted(outcome, configPath, logger);
    if (!outcome.databasesRestored()) {
        logger.warn("Decryption failed for {}.", joined(failed));
        return;
    }
    const auto& earlier = outcome.encryptedAgainAfterEarlierRun;
    if (earlier.empty())
        logger.warn("Decryption failed for {}: nothing was changed. Config file {} keeps its key and the db files "
                    "are as they were.",
                    joined(failed), configPath.string());
    else
        logger.warn("Decryption failed for {}. Config file {} keeps its key and the db files are encrypted with it "
                    "as before the decryption, {} too, which an earlier decryption that did not complete had left "
                    "unencrypted.",
                    joined(failed), configPath.string(), joined(earlier));
}

// `restored` ("the db files are encrypted with that key again"), and which are not.
std::string databasesAfterRollback(const RollbackOutcome& outcome, std::string_view restored)
{
    // With a.db left plain, the text becomes "the db files are encrypted with that key again
    // except a.db, which stay unencrypted: ...".
    if (outcome.databasesRestored())
        return std::string(restored);
    return fmt::format("{} except {}, which stay unencrypted: run security decrypt again once the cause is mended",
                       restored, joined(filesOf(outcome.stillDecrypted)));
}

// Chooses the message by what restoreConfig found. The database clause is built separately,
// because databases can stay plain whatever became of config.toml.
void reportFailedRewrite(const RollbackOutcome& outcome, const ConfigRewrite& rewrite, spdlog::logger& logger)
{
    using Config = RollbackOutcome::Config;
    const std::string config = rewrite.configPath.string();
    const std::string backup =
        outcome.backupHoldsPrevious
            ? fmt::format("its text from before the decryption is in {}", rewrite.backupPath.string())
            : std::string("no copy of its text from before the decryption is left");
    switch (outcome.config) {
    // NotRewritten is reached when the exception came before the rewrite was recorded, for example
    // while taking the configuration lock.
    case Config::NotRewritten:
    case Config::LeftAsItWas:
        logger.warn("Config file {} was left as it was, with its key, and {}.", config,
                    databasesAfterRollback(outcome, "the db files are encrypted with that key again"));
        return;
    case Config::PutBack:
        logger.warn("Config file {} was put back as it was, with its key, and {}.", config,
                    databasesAfterRollback(outcome, "the db files are encrypted with that key again"));
        return;
    case Config::ChangedElsewhere:
        logger.error("Config file {} was changed by another program during the decryption and was left as that "
                     "program wrote it; {}; {}.",
                     config,
                     databasesAfterRollback(
                         outcome, "the db files are encrypted again with the key it had when the decryption started"),
                     backup);
        return;
    // The advice to copy the backup is added only when the backup was found to hold the previous
    // text; otherwise the message says that no copy is left.
    case Config::NotPutBack:
        logger.error("Config file {} couldn't be put back: {}. It is the decrypted one, without a key, while {}; "
                     "{}{}.",
                     config, outcome.configProblem,
                     databasesAfterRollback(outcome, "the db files are encrypted again with the key it had before"),
                     backup,
                     outcome.backupHoldsPrevious ? ": copy it over " + config : std::string());
        return;
    }
}

} // namespace

// All work is done on a copy, so an exception for one secret leaves the caller's configuration
// intact.
config::G_Config makeDecryptedConfig(const config::G_Config& config)
{
    config::G_Config copy = config;
    for (auto& destination : copy.rfc) {
        decryptInPlace(destination.username, copy.settings);
        decryptInPlace(destination.password, copy.settings);
    }
    decryptInPlace(copy.zephlane.token, copy.settings);
    if (copy.proxy) {
        decryptInPlace(copy.proxy->username, copy.settings);
        decryptInPlace(copy.proxy->password, copy.settings);
    }
    // The key and iv are cleared last because every decryption above reads them from
    // copy.settings.
    copy.settings.key = {};
    copy.settings.iv.clear();
    return copy;
}

// Covers exits that neither restored nor disarmed. restore() is noexcept, so it can run while
// another exception unwinds the stack.
DecryptionRollback::~DecryptionRollback()
{
    if (armed_)
        restore();
}

void DecryptionRollback::recordDecrypted(const fs::path& file, bool byEarlierRun)
{
    // One entry per file, and byEarlierRun survives only if every record says so. A file named by
    // an earlier run but found encrypted now is recorded with true and then with false, which
    // gives false: this run decrypted it, so the report does not blame the earlier one.
    const auto known = std::ranges::find(decrypted_, file, &Decrypted::file);
    if (known == decrypted_.end())
        decrypted_.push_back({file, byEarlierRun});
    else
        known->byEarlierRun = known->byEarlierRun && byEarlierRun;
}

RollbackOutcome DecryptionRollback::restore() noexcept
{
    // Disarmed first, so that the destructor does not repeat the work after an explicit restore.
    armed_ = false;
    RollbackOutcome outcome;
    restoreDatabases(outcome);
    restoreConfig(outcome);
    // NotRewritten counts as restored too, since config.toml was not touched.
    const bool configRestored = outcome.config != RollbackOutcome::Config::ChangedElsewhere &&
                                outcome.config != RollbackOutcome::Config::NotPutBack;
    try {
        if (outcome.databasesRestored() && configRestored)
            logger_.warn("Decryption process encountered errors. All changes have been reverted and files "
                         "re-encrypted to their original state.");
        logger_.flush();
    } catch (...) {
        // A logger that cannot write must not stop the rollback's caller.
    }
    return outcome;
}

void DecryptionRollback::restoreDatabases(RollbackOutcome& outcome) const noexcept
{
    for (const auto& [file, byEarlierRun] : decrypted_) {
        try {
            std::error_code missing;
            // The state file may name a database that has been deleted since; there is nothing to
            // encrypt then.
            if (!fs::exists(file, missing))
                continue;
            // Under the key already: never decrypted, or a re-keying that failed midway.
            if (table::isDbFileEncrypted(file, key_))
                continue;
            // Three results are possible: re-keyed, an error, or a success without change, which
            // is listed nowhere because the file needed nothing.
            const auto result = table::encrypt(file, key_);
            if (result == table::EncryptionResult::Rekeyed) {
                outcome.encryptedAgain.push_back(file);
                if (byEarlierRun)
                    outcome.encryptedAgainAfterEarlierRun.push_back(file);
                logger_.info("Encrypted db file again: {}", file.string());
            } else if (!result) {
                outcome.stillDecrypted.emplace_back(file, table::encryptionUnexpectedText(result.error()));
            }
        } catch (const std::exception& e) {
            // Caught for each file, so that one bad database does not keep the rest from being
            // encrypted again.
            outcome.stillDecrypted.emplace_back(file, e.what());
        } catch (...) {
            outcome.stillDecrypted.emplace_back(file, "unknown error");
        }
    }
    for (const auto& [file, reason] : outcome.stillDecrypted) {
        try {
            logger_.error("The db file {} couldn't be encrypted back. {}", file.string(), reason);
        } catch (...) {
        }
    }
}

// config.toml goes back to the very file it was: the backup is a second name
// of it; its text is the fallback. A config.toml that holds neither the text
// read nor the one written belongs to another program and stays.
void DecryptionRollback::restoreConfig(RollbackOutcome& outcome) const noexcept
{
    // Without a recorded rewrite the outcome keeps its default, NotRewritten.
    if (!config_)
        return;
    const ConfigRewrite& rewrite = *config_;
    using Config = RollbackOutcome::Config;
    try {
        config::withExclusiveConfigLock(rewrite.configPath, [&] {
            const auto current = textIfReadable(rewrite.configPath);
            if (current == rewrite.originalText) {
                std::error_code ignored;
                // The backup is removed only when it is the same file as config.toml, which is the
                // link rewriteConfig made. A .bak with a file of its own stays.
                if (fs::equivalent(rewrite.configPath, rewrite.backupPath, ignored))
                    fs::remove(rewrite.backupPath, ignored);
                outcome.config = Config::LeftAsItWas;
                return;
            }
            // A config.toml that is missing or unreadable has no text here, so it is not taken for
            // another program's and is put back below.
            if (current && current != rewrite.decryptedText) {
                outcome.config = Config::ChangedElsewhere;
                return;
            }
            // Renaming onto a symbolic link would replace the link itself, so that case writes the
            // text instead, as does a backup that is gone or holds something else.
            if (!fs::is_symlink(rewrite.configPath) && textIfReadable(rewrite.backupPath) == rewrite.originalText) {
                fs::rename(rewrite.backupPath, rewrite.configPath);
                // Syncing the folder makes the rename last through a crash. The path is made
                // absolute because a bare "config.toml" has an empty parent path.
                util::syncFolder(fs::absolute(rewrite.configPath).parent_path());
            } else {
                config::replaceConfigText(rewrite.configPath, rewrite.originalText);
            }
            outcome.config = Config::PutBack;
        });
    } catch (const std::exception& e) {
        outcome.config = Config::NotPutBack;
        outcome.configProblem = e.what();
    } catch (...) {
        outcome.config = Config::NotPutBack;
        outcome.configProblem = "unknown error";
    }
    // Looked up after the attempt: a successful rename has used up the backup, so this is then
    // false, while a failed one can leave it in place for the operator.
    outcome.backupHoldsPrevious = textIfReadable(rewrite.backupPath) == rewrite.originalText;
}

int decryptInstallation(const fs::path& configPath, const config::G_Config& config, spdlog::logger& logger,
                        const DecryptionSeams& seams)
{
    if (!fs::exists(configPath)) {
        logger.error("Config file {} does not exist.", configPath.string());
        return 1;
    }
    const fs::path privateDir = util::getPrivateDir(config.settings.userdata);
    const crypto::UnprotectedBlob keyBlob = crypto::getUnprotectedBlob(config.settings.key);
    // A reference into keyBlob, which the rollback keeps as well, so keyBlob must stay declared
    // before the rollback and live longer.
    const table::DbKeyBytes& key = keyBlob.bytes();
    // A secret that cannot be decrypted stops the run before anything changes.
    const config::ConfigDocument decryptedDocument = config::toToml(makeDecryptedConfig(config));
    // Judged before the watcher locks, which live under it, are taken.
    const bool hasPrivateDir = fs::is_directory(privateDir);
    // Declared before the rollback, so it is destroyed after it: even a restore from the
    // destructor runs with the watchers locked out.
    const auto watcherLocks = holdWatchers(config, logger);
    if (!watcherLocks)
        return 1;
    // Both texts are fixed before any change, because restoreConfig compares config.toml with them
    // to tell this run's work from another program's.
    const ConfigRewrite rewrite{configPath, configPath.string() + ".bak", config::readConfigTextShared(configPath),
                                config::formatConfigDocument(decryptedDocument)};

    const DecryptionStateFile stateFile(config.settings.install / kEncryptionStateFileName);
    std::vector<fs::path> leftByEarlier;
    try {
        leftByEarlier = stateFile.read();
        // Writing back what was just read changes no names, but a state file that cannot be
        // written stops the run here, before any database is touched.
        stateFile.write(leftByEarlier);
    } catch (const std::exception& e) {
        logger.error("Cannot decrypt now. {}. Nothing was changed.", e.what());
        return 1;
    }
    const std::set<fs::path> leftByEarlierRun(leftByEarlier.begin(), leftByEarlier.end());

    // From the first re-keyed file until the backup is gone, a failure leaves
    // config.toml and every database as they were before any decryption.
    DecryptionRollback rollback(key, logger);
    // Recorded up front, so that a failure encrypts these files again even if the pass never
    // reaches them.
    for (const auto& file : leftByEarlier)
        rollback.recordDecrypted(file, true);
    DatabasePassResult pass;
    if (!hasPrivateDir) {
        logger.info("User data private directory {} does not exist, skipping db files decryption.",
                    privateDir.string());
    } else {
        StateFileList state(stateFile, leftByEarlier);
        try {
            pass = decryptDatabases(privateDir, key, logger, seams, leftByEarlierRun, state, rollback);
        } catch (...) {
            // restore() disarms, so the rethrow does not trigger a second rollback.
            reportDatabasesLeftDecrypted(rollback.restore(), configPath, logger);
            throw;
        }
    }

    if (!pass.failed.empty()) {
        // The key stays where the operator expects it until the failing files are dealt with.
        reportFailedDatabasePass(pass.failed, rollback.restore(), configPath, logger);
        return 1;
    }

    try {
        rewriteConfig(rewrite, decryptedDocument, seams, rollback);
        logger.info("Decrypted config file: {}", configPath.string());
        // Inside the try on purpose: the backup still holds the key, so failing to remove it fails
        // the run and puts the old configuration back.
        fs::remove(rewrite.backupPath);
    } catch (const std::exception& e) {
        logger.error("Cannot write the decrypted config file {}: {}", configPath.string(), e.what());
        reportFailedRewrite(rollback.restore(), rewrite, logger);
        return 1;
    }
    // Must come after the backup is removed and before any return of 0, or the destructor would
    // encrypt the databases again.
    rollback.disarm();
    logger.info("Decryption completed successfully. Backup config file {} removed.", rewrite.backupPath.string());
    std::error_code error;
    // Only a warning on failure, because the databases and config.toml are already done and the
    // result stays 0.
    fs::remove(stateFile.path(), error);
    if (error)
        logger.warn("The decryption state file {} couldn't be removed: {}", stateFile.path().string(),
                    error.message());
    return 0;
}

} // namespace zl::abap::cli
