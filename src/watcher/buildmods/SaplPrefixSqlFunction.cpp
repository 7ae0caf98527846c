/*
 * Bridges SQL to stripSaplPrefix: the callback hands the argument's UTF-8 bytes to the C++ rule
 * and returns the group or NULL, and registration attaches it to one connection as a one-argument
 * function.
 */
#include "SaplPrefixSqlFunction.h"

#include "build/CodeUnitNames.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <string>

namespace zl::abap {

namespace {

void stripSaplPrefixSql(sqlite3_context* context, int /*argc*/, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    // SQL NULL has been handled above, so a null pointer here means the text could not be
    // allocated.
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The length is taken after sqlite3_value_text, which may convert the value and so change its
    // byte count.
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    const auto group = stripSaplPrefix(std::string_view(reinterpret_cast<const char*>(text), bytes));
    if (!group) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite must copy the bytes, because group ends with this call.
    sqlite3_result_text64(context, group->data(), group->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

void registerStripSaplPrefixFunction(sqlite3xt::Db& db)
{
    const std::string name(kStripSaplPrefixFunction);
    if (sqlite3_create_function(db.handle(), name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                nullptr, stripSaplPrefixSql, nullptr, nullptr) != SQLITE_OK)
        throw sqlite3xt::SqliteException(
            fmt::format("Cannot register SQL function {}/1: {}", name, sqlite3_errmsg(db.handle())));
}

} // namespace zl::abap
