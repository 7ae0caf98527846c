/*
 * Wraps one prepared statement and turns SQLite's result codes into std::expected errors, with
 * exceptions for bad column access. The usual path is prepare, bind, executeStep for each row with
 * the getters in between, then reset before the next run. prepare, the steps and reset record
 * their outcome in lastResult_, which execute uses to decide whether to go on. Error texts come
 * from the connection, not the statement, so they are fetched before anything else runs on it.
 */
#include "SqliteCpp.h"

#include <fmt/format.h>
#include <gsl/assert>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

namespace {
constexpr int kBusyRetries = 5;

bool isBusy(int rc)
{
    // The low byte holds the primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, which is
    // SQLITE_BUSY.
    return (rc & 0xFF) == SQLITE_BUSY; // extended busy codes included
}

std::string_view columnText(sqlite3_stmt* statement, int index)
{
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // change the byte count. The view points into SQLite's memory and ends with the next step,
    // reset or finalise.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)))
                : std::string_view{};
}
} // namespace

std::string_view columnTypeName(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    case SQLITE_NULL:
        return "NULL";
    default:
        return "UNKNOWN";
    }
}

// Starting at SQLITE_DONE means that a first execute without a prepared text steps nothing.
Statement::Statement(Db& db, std::shared_ptr<ILogger> logger)
    : logger_(std::move(logger)), db_(db), lastResult_(SQLITE_DONE)
{
    Expects(logger_ != nullptr);
}

Statement::Statement(Db& db, const SqlStatement& sql, std::shared_ptr<ILogger> logger)
    : Statement(db, std::move(logger))
{
    if (auto prepared = prepare(sql); !prepared)
        throw SqliteException(fmt::format("Failed to prepare statement: {}", prepared.error().message));
}

Statement::~Statement()
{
    // sqlite3_finalize repeats the error of a failed last step, so this can log a failure that was
    // already reported; the statement is freed all the same. A null statement gives SQLITE_OK.
    if (sqlite3_finalize(statement_) != SQLITE_OK)
        logger_->error("Failed to finalize statement: {}", sqlite3_errmsg(db_.handle()));
}

std::expected<void, SqliteExecError> Statement::prepare(const SqlStatement& sql)
{
    if (statement_)
        return {};
    // On failure SQLite leaves statement_ null, so a later prepare can try another text.
    lastResult_ = sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &statement_, nullptr);
    if (lastResult_ == SQLITE_OK)
        return {};
    std::string message = sqlite3_errmsg(db_.handle());
    logger_->error("Failed to prepare statement: {}", message);
    return std::unexpected(SqliteExecError{lastResult_, std::move(message)});
}

// Shared end of the bind functions. It leaves lastResult_ alone, so a failed bind does not affect
// where execute resumes. SQLite refuses a bind with SQLITE_MISUSE while the statement has been
// stepped and not reset.
std::expected<void, SqliteExecError> Statement::bindResult(int rc, std::string_view kind, int index)
{
    if (rc == SQLITE_OK)
        return {};
    std::string message = sqlite3_errmsg(db_.handle());
    logger_->error("Failed to bind {} at index {}: {}", kind, index, message);
    return std::unexpected(SqliteExecError{rc, std::move(message)});
}

std::expected<void, SqliteExecError> Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
    // at once. The length is passed because a view need not end in a NUL.
    return bindResult(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                      "text", index);
}

std::expected<void, SqliteExecError> Statement::bind(int index, int64_t value)
{
    return bindResult(sqlite3_bind_int64(statement_, index, value), "int64", index);
}

std::expected<void, SqliteExecError> Statement::bind(int index, double value)
{
    return bindResult(sqlite3_bind_double(statement_, index, value), "double", index);
}

std::expected<void, SqliteExecError> Statement::bind(int index, std::nullptr_t)
{
    return bindResult(sqlite3_bind_null(statement_, index), "null", index);
}

std::expected<void, SqliteExecError> Statement::bind(int index, std::span<const std::byte> blob)
{
    // An empty span may have no data pointer, which SQLite would store as NULL.
    const int rc = blob.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                : sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
    return bindResult(rc, "blob", index);
}

std::expected<void, SqliteExecError> Statement::bindVariant(int index, const SqliteVariant& value)
{
    if (value.valueless_by_exception())
        throw SqliteException("Unsupported SqliteVariant type");
    return std::visit(
        [&](const auto& alternative) -> std::expected<void, SqliteExecError> {
            using T = std::decay_t<decltype(alternative)>;
            // A std::string has a data pointer even when empty, so "" is bound as empty text and
            // not as NULL.
            if constexpr (std::is_same_v<T, std::string>)
                return bind(index, std::string_view(alternative));
            else if constexpr (std::is_same_v<T, std::vector<std::byte>>)
                return bind(index, std::span<const std::byte>(alternative));
            else
                return bind(index, alternative);
        },
        value);
}

std::expected<void, SqliteExecError> Statement::bindColumnOf(int index, const Statement& source, int column)
{
    // Without this check a column out of range would be bound as NULL unnoticed. `source` must
    // stand on a row; the value is copied, so it may step on afterwards.
    source.checkColumnIndex(column);
    return bindResult(sqlite3_bind_value(statement_, index, sqlite3_column_value(source.statement_, column)), "value",
                      index);
}

std::expected<void, SqliteExecError> Statement::stepOutcome()
{
    if (lastResult_ == SQLITE_ROW || lastResult_ == SQLITE_DONE)
        return {};
    std::string message = sqlite3_errmsg(db_.handle());
    logger_->error("Failed to execute step: {}", message);
    return std::unexpected(SqliteExecError{lastResult_, std::move(message)});
}

// Returns an error in both cases. After a successful rollback the code is SQLITE_BUSY and the
// earlier work of the transaction is gone, so the caller has to start again from BEGIN; if the
// rollback fails, its error replaces the busy one.
std::expected<void, SqliteExecError> Statement::rollbackAfterBusy()
{
    logger_->warn("Database is busy. Rolling back the transaction.");
    if (auto rolledBack = db_.exec("ROLLBACK;"); !rolledBack) {
        logger_->error("Failed to rollback transaction: {}", rolledBack.error().message);
        return std::unexpected(std::move(rolledBack.error()));
    }
    return std::unexpected(SqliteExecError{SQLITE_BUSY, "Transaction rolled back due to SQLITE_BUSY"});
}

std::expected<void, SqliteExecError> Statement::executeStep()
{
    lastResult_ = sqlite3_step(statement_);
    if (!isBusy(lastResult_))
        return stepOutcome();
    // Retrying inside a transaction could deadlock against the lock holder.
    if (!sqlite3_get_autocommit(db_.handle()))
        return rollbackAfterBusy();
    // With the step above this makes up to six tries. The loop does not wait between them; any
    // waiting comes from the connection's busy timeout.
    for (int retry = 0; retry < kBusyRetries; ++retry) {
        lastResult_ = sqlite3_step(statement_);
        if (!isBusy(lastResult_))
            return stepOutcome();
    }
    constexpr const char* kExhausted = "Maximum retries exceeded due to SQLITE_BUSY";
    logger_->error("Failed to execute step after retries: {}", kExhausted);
    return std::unexpected(SqliteExecError{SQLITE_BUSY, kExhausted});
}

int Statement::step()
{
    if (auto stepped = executeStep(); !stepped)
        throw std::bad_expected_access<SqliteExecError>(std::move(stepped.error()));
    return lastResult_;
}

std::expected<void, SqliteExecError> Statement::execute()
{
    // After prepare or reset lastResult_ is SQLITE_OK, so the loop starts; with two rows it goes
    // 0, 100, 100, 101 and ends. If earlier steps have already reached the end, only the reset is
    // left to do.
    while (lastResult_ != SQLITE_DONE) {
        if (auto stepped = executeStep(); !stepped)
            return stepped;
    }
    return reset();
}

std::expected<void, SqliteExecError> Statement::reset()
{
    // After a failed step sqlite3_reset returns that step's error again, so a failure here need
    // not be a new one.
    if (const int rc = sqlite3_reset(statement_); rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_.handle());
        logger_->error("Failed to reset statement: {}", message);
        return std::unexpected(SqliteExecError{rc, std::move(message)});
    }
    // Leaving SQLITE_DONE in place would make the next execute skip all its steps.
    lastResult_ = SQLITE_OK;
    return {};
}

int Statement::getColumnCount() const
{
    // This is 0 for a statement that returns no data, such as a plain INSERT, and checkColumnIndex
    // then rejects every index.
    return sqlite3_column_count(statement_);
}

// SQLite does not throw for a bad index, so the getters ask here first. With two columns 0 and 1
// pass. Whether the statement stands on a row is not checked.
void Statement::checkColumnIndex(int index) const
{
    if (!statement_ || index < 0 || index >= getColumnCount())
        throw SqliteException(fmt::format("Invalid column index '{}'", index));
}

SqliteVariant Statement::getColumn(int index) const
{
    checkColumnIndex(index);
    // The type is asked for before the value, as it is undefined once a read has converted the
    // value.
    switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, index);
    case SQLITE_TEXT: {
        const std::string_view text = columnText(statement_, index);
        // Cuts at the first NUL: the four bytes a, b, NUL, c give "ab" here, while getColumnString
        // returns all four. Without a NUL, find gives npos and the whole text stays.
        return std::string(text.substr(0, text.find('\0')));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(statement_, index));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
        // SQLite returns a null pointer for an empty blob, so the size decides. The bytes are
        // copied because the next step invalidates them.
        return size == 0 ? std::vector<std::byte>{} : std::vector<std::byte>(data, data + size);
    }
    case SQLITE_NULL:
        return nullptr;
    default:
        throw SqliteException("Unknown column type");
    }
}

bool Statement::hasValueOfType(int index, int wanted) const
{
    checkColumnIndex(index);
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_NULL)
        return false;
    // No conversion takes place: 'abc' in column 0 read as an integer throws "Value 'abc' in the
    // 0. column is of type TEXT". `type` was saved first, since columnText may convert the value.
    if (type != wanted)
        throw SqliteException(fmt::format("Value '{}' in the {}. column is of type {}", columnText(statement_, index),
                                          index, columnTypeName(type)));
    return true;
}

std::optional<int64_t> Statement::getColumnInt64(int index) const
{
    if (!hasValueOfType(index, SQLITE_INTEGER))
        return std::nullopt;
    return sqlite3_column_int64(statement_, index);
}

std::optional<std::string> Statement::getColumnString(int index) const
{
    if (!hasValueOfType(index, SQLITE_TEXT))
        return std::nullopt;
    return std::string(columnText(statement_, index));
}

std::string Statement::getColumnName(int index) const
{
    // Names belong to the prepared text, so no row is needed. SQLite returns null for an index out
    // of range, which takes the place of checkColumnIndex here.
    const char* name = statement_ ? sqlite3_column_name(statement_, index) : nullptr;
    if (!name)
        throw SqliteException(fmt::format("Failed to get column name for index {}", index));
    return name;
}

} // namespace zl::abap::sqlite3xt
