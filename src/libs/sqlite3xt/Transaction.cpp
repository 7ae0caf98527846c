/*
 * Ties a SQLite transaction to a scope: the constructor runs BEGIN, commit() runs COMMIT, and the
 * destructor runs ROLLBACK while pending_ is still set. Leaving the scope early, by return or
 * exception, therefore undoes the work.
 */
#include "SqliteCpp.h"

#include <gsl/assert>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

Transaction::Transaction(Db& db, std::shared_ptr<ILogger> logger, std::string_view action)
    : logger_(std::move(logger)), db_(db), action_(action)
{
    Expects(logger_ != nullptr);
    if (auto begun = db_.exec("BEGIN;"); !begun) {
        logger_->error("Db: '{}'\nsqlite3_exec BEGIN error code: {}.\nerror message: '{}'", db_.path().string(),
                       begun.error().code, begun.error().message);
        // Throwing here keeps the destructor from running, so a BEGIN refused inside an open
        // transaction does not lead to a ROLLBACK of the outer one.
        throw SqliteException("Failed to begin transaction");
    }
    logger_->trace("Transaction '{}' begun", action_);
}

std::expected<void, SqliteExecError> Transaction::commit()
{
    auto committed = db_.exec("COMMIT;");
    if (!committed)
        return std::unexpected(std::move(committed.error()));
    // Cleared only after COMMIT succeeded; a failed one, such as SQLITE_BUSY, leaves the rollback
    // to the destructor.
    pending_ = false;
    logger_->trace("Transaction '{}' committed", action_);
    return {};
}

Transaction::~Transaction()
{
    if (!pending_)
        return;
    try {
        auto rolledBack = db_.exec("ROLLBACK;");
        if (rolledBack) {
            pending_ = false;
            logger_->trace("Transaction '{}' rolled back", action_);
            return;
        }
        // An abort has rolled the transaction back already.
        const int code = rolledBack.error().code;
        if (code != SQLITE_ABORT && code != SQLITE_ABORT_ROLLBACK)
            logger_->error("Db: '{}'\nsqlite3_exec ROLLBACK error code: {}.\nerror message: '{}'", db_.path().string(),
                           code, rolledBack.error().message);
    } catch (...) {
        // Logging itself failed; a destructor must not throw.
    }
}

} // namespace zl::abap::sqlite3xt
