// The pipeline's common database: the repository objects outside the ignored
// software components and the packages holding at least one used object.
// Written under the pipeline's common-database write lock; the readers of both
// build actions take its read lock. It is built beside its file and renamed into
// place with all its tables: a half-built one would narrow every later
// build-modifications run to the customer's own packages.
#include "RepositoryTablesSteps.h"

#include "BuildPaths.h"
#include "DlvunitExclusionList.h"
#include "SqlHelpers.h"
#include "config/ConfigModel.h"
#include "config/UserDataPaths.h"
#include "sqlite3xt/DbFileReplacement.h"
#include "util/SingleWriterMultipleReaderGuard.h"

#include <fmt/format.h>

namespace zl::abap {

namespace {

// Goes into the statements unquoted, so it has to stay a plain SQL identifier, different from
// "sapTables" and "phd", which are attached to the same connection.
constexpr std::string_view kSchema = "tablesDb";

// Detaches the common database on every way out: it is never left attached
// once its write lock is released.
class AttachedCommonDb {
public:
    // Attaches nothing itself: attached_ starts true, so build this object only after
    // attachDatabase has succeeded.
    explicit AttachedCommonDb(sqlite3xt::Db& work) : work_(work) {}
    AttachedCommonDb(const AttachedCommonDb&) = delete;
    AttachedCommonDb& operator=(const AttachedCommonDb&) = delete;
    // Runs the detach when an exception leaves the block. The result is dropped on purpose, since
    // throwing during unwinding would end the process.
    ~AttachedCommonDb()
    {
        if (attached_)
            (void)work_.exec(detachStatement());
    }
    // The way out on success, where a failed detach must be reported. The flag is cleared first,
    // so that when value() throws, the destructor does not try the same statement again.
    void detach()
    {
        attached_ = false;
        work_.exec(detachStatement()).value();
    }

private:
    static std::string detachStatement() { return fmt::format("DETACH DATABASE {};", kSchema); }
    sqlite3xt::Db& work_;
    bool attached_ = true;
};

// The inner join also drops objects whose package has no TDEVC row, whatever is excluded. The list
// goes in as it is because its values are quoted already: X1 and X2 give NOT IN ('X1', 'X2').
std::string tadirNonBasisSelect(const DlvunitExclusionList& excluded)
{
    return fmt::format("SELECT T.OBJECT, T.OBJ_NAME, T.DEVCLASS FROM sapTables.TADIR AS T "
                       "JOIN sapTables.TDEVC AS D ON D.DEVCLASS = T.DEVCLASS "
                       "WHERE D.DLVUNIT NOT IN ({})",
                       excluded.sqlList);
}

void createTadirNonBasis(sqlite3xt::Db& work, const std::vector<std::string>& ignoredComponents,
                         const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Creating table {}", kCommonNonBasisTable);
    const DlvunitExclusionList excluded = makeDlvunitExclusionList(ignoredComponents);
    if (excluded.count == 0)
        logger->debug("TADIR_NON_BASIS: componentstoignore.components empty; no DLVUNIT values will be excluded");
    else
        logger->info("TADIR_NON_BASIS: excluding {} DLVUNIT value(s) from [componentstoignore].components",
                     excluded.count);
    const std::string script = sqlite3xt::recreateTableAs(fmt::format("{}.{}", kSchema, kCommonNonBasisTable),
                                                          sqlite3xt::SqlStatement(tadirNonBasisSelect(excluded)));
    logger->debug("Creating table: {}. Stmt: {}", kCommonNonBasisTable, script);
    runInTransaction(work, script, logger);
    logger->info("Table {} created successfully", kCommonNonBasisTable);
}

// Reads the TADIR_NON_BASIS table just made in the same schema, so it must run after
// createTadirNonBasis, and a package of an ignored component cannot come back through a used
// object. `file` serves the log messages only; the rows go to whatever database is attached as
// kSchema.
void createUsedPackages(sqlite3xt::Db& work, const std::filesystem::path& file,
                        const std::shared_ptr<util::ILogger>& logger)
{
    constexpr std::string_view table = kCommonUsedPackagesTable;
    logger->info("Creating table {}", table);
    logger->info("Writing {} table to {}", table, file.string());
    // Local objects are never transported: '$TMP' is no package of the build map.
    const std::string script = sqlite3xt::recreateTableAs(
        fmt::format("{}.{}", kSchema, table),
        sqlite3xt::SqlStatement(fmt::format("SELECT DISTINCT T.DEVCLASS FROM {}.{} AS T "
                                            "JOIN main.UNION_FUGR_PHD_TYPES AS U "
                                            "ON T.OBJECT = U.TYPE AND T.OBJ_NAME = U.NAME "
                                            "WHERE T.DEVCLASS <> '$TMP'",
                                            kSchema, kCommonNonBasisTable)));
    logger->debug("Creating table in {}: {}", file.string(), script);
    runInTransaction(work, script, logger);
    logger->info("Table {} written successfully to {}", table, file.string());
}

} // namespace

// Scopes carry the order here: the database is detached when the inner block ends, then
// `replacement` is finished or given up, and the write lock goes last. Moving a declaration
// changes what readers can meet.
void writeCommonTables(sqlite3xt::Db& work, const config::pipeline& pipeline,
                       const std::vector<std::string>& ignoredComponents, std::chrono::milliseconds lockWait,
                       const std::shared_ptr<util::ILogger>& logger, const CommonTableWritten& written)
{
    const std::filesystem::path file = commonTablesDbPath(pipeline);
    util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline), logger, util::getLockFilePath);
    // Kept in a named variable so that the lock lasts to the end of the function, past the rename.
    const auto writing = guard.WaitToWrite(lockWait);
    sqlite3xt::DbFileReplacement replacement(std::filesystem::absolute(file));
    attachDatabase(work, replacement.building(), kSchema, logger);
    {
        AttachedCommonDb attached(work);
        createTadirNonBasis(work, ignoredComponents, logger);
        // Calling an empty std::function throws, hence the test. What the callback throws ends the
        // build before the rename.
        if (written)
            written(kCommonNonBasisTable);
        createUsedPackages(work, file, logger);
        if (written)
            written(kCommonUsedPackagesTable);
        // Detached explicitly, so that an error here throws and the replacement below is not
        // reached.
        attached.detach();
    }
    // Reached only with both tables committed and the new database detached from `work`.
    replacement.replace();
}

bool commonDatabaseComplete(const sqlite3xt::Db& work, const config::pipeline& pipeline,
                            const std::shared_ptr<util::ILogger>& logger)
{
    const std::filesystem::path file = commonTablesDbPath(pipeline);
    util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline), logger, util::getLockFilePath);
    const auto reading = guard.WaitToRead(kGuardWaitLimit);
    // Looked at under the read lock, so no writer swaps the file between this test and the table
    // checks. It must also come before the open, whose mode would create a missing file.
    if (!std::filesystem::exists(file)) {
        logger->debug("Common database does not exist: {}", file.string());
        return false;
    }
    sqlite3xt::Db common(file, logger, work.copyKey(), sqlite3xt::Mode::ReadWriteCreate);
    // A failed look-up counts like a missing table; the first one missing decides, and the second
    // is then not looked at.
    for (const std::string_view table : {kCommonNonBasisTable, kCommonUsedPackagesTable})
        if (!tableExistsInSchema(common, "main", table)) {
            logger->warn("Common database {} has no table {}: it is built again", file.string(), table);
            return false;
        }
    return true;
}

} // namespace zl::abap
