// The table and file utilities of DbSqliteConnection are not built yet; until
// they are, each refuses with a TableException.
#include "DbSqliteConnection.h"

#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::table {

namespace {
// The default argument is evaluated at the call, so where names the calling method and callers
// pass nothing. [[noreturn]] lets the bodies below that have a return type end without a return
// statement.
[[noreturn]] void notBuilt(std::source_location where = std::source_location::current())
{
    // For DropDb the text holds the compiler's spelling of that function, followed by " is not
    // available yet".
    throw util::TableException(util::fromUtf8(std::string(where.function_name()) + " is not available yet"), where);
}
} // namespace

void DbSqliteConnection::DropDb() { notBuilt(); }
bool DbSqliteConnection::dbFileExists() { notBuilt(); }
void DbSqliteConnection::DropDbFile() { notBuilt(); }
void DbSqliteConnection::copyDbFileFrom(const DbSqliteConnection&) { notBuilt(); }
_bstr_t DbSqliteConnection::getUniqueDbName(const _bstr_t&) { notBuilt(); }
// Throws before the row count is written, so the caller's int keeps its value.
bool DbSqliteConnection::TableExists(const _bstr_t&, int*) { notBuilt(); }
int DbSqliteConnection::getColCount(IRecSet*) { notBuilt(); }
void DbSqliteConnection::getTableColumns(const _bstr_t&, std::vector<_bstr_t>&) { notBuilt(); }
bool DbSqliteConnection::hasColumn(const _bstr_t&, const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::DropTable(const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::DropTables(const _bstr_t&) { notBuilt(); }
_bstr_t DbSqliteConnection::getFirstRowSelect(const _bstr_t&) { notBuilt(); }

} // namespace zl::abap::table
