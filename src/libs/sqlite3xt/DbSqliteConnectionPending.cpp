// Row reading and writing and the table and file utilities of DbSqliteConnection
// are not built yet; until they are, each refuses with a TableException.
#include "DbSqliteConnection.h"

#include "util/AgentExceptions.h"

#include <source_location>
#include <string>

namespace zl::abap::table {

namespace {
[[noreturn]] void notBuilt(std::source_location where = std::source_location::current())
{
    throw util::TableException(util::fromUtf8(std::string(where.function_name()) + " is not available yet"), where);
}
} // namespace

void DbSqliteConnection::DropDb() { notBuilt(); }
bool DbSqliteConnection::dbFileExists() { notBuilt(); }
void DbSqliteConnection::DropDbFile() { notBuilt(); }
void DbSqliteConnection::copyDbFileFrom(const DbSqliteConnection&) { notBuilt(); }
_bstr_t DbSqliteConnection::getUniqueDbName(const _bstr_t&) { notBuilt(); }
bool DbSqliteConnection::TableExists(const _bstr_t&, int*) { notBuilt(); }
int DbSqliteConnection::getColCount(IRecSet*) { notBuilt(); }
void DbSqliteConnection::getTableColumns(const _bstr_t&, std::vector<_bstr_t>&) { notBuilt(); }
bool DbSqliteConnection::hasColumn(const _bstr_t&, const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::DropTable(const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::DropTables(const _bstr_t&) { notBuilt(); }
_bstr_t DbSqliteConnection::getFirstRowSelect(const _bstr_t&) { notBuilt(); }

int DbSqliteConnection::initRead(IRecSet*, const _bstr_t&, IFieldList*, const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::bindReadParam(IRecSet*, int, int) { notBuilt(); }
void DbSqliteConnection::bindReadParam(IRecSet*, int) { notBuilt(); }
void DbSqliteConnection::bindReadParam(IRecSet*, const _bstr_t&, const _bstr_t&) { notBuilt(); }
void DbSqliteConnection::moveFirst(IRecSet*) { notBuilt(); }
int DbSqliteConnection::moveNext(IRecSet*) { notBuilt(); }
void DbSqliteConnection::MoveTo(IRecSet*, int) { notBuilt(); }
bool DbSqliteConnection::isEof(IRecSet*) { notBuilt(); }
_bstr_t DbSqliteConnection::getFieldValue(IRecSet*, const _bstr_t&, int) { notBuilt(); }
int DbSqliteConnection::getIntFieldValue(IRecSet*, const _bstr_t&, int) { notBuilt(); }
std::int64_t DbSqliteConnection::getInt64FieldValue(IRecSet*, const _bstr_t&, int) { notBuilt(); }
double DbSqliteConnection::getFloatFieldValue(IRecSet*, const _bstr_t&, int) { notBuilt(); }
void DbSqliteConnection::initAdd(IRecSet*, const _bstr_t&, const _bstr_t&, IFieldList*, bool, bool) { notBuilt(); }
void DbSqliteConnection::addAddIntField(IRecSet*, const _bstr_t&, int, int) { notBuilt(); }
void DbSqliteConnection::addAddInt64Field(IRecSet*, const _bstr_t&, int, std::int64_t) { notBuilt(); }
void DbSqliteConnection::addAddFloatField(IRecSet*, const _bstr_t&, int, double) { notBuilt(); }
void DbSqliteConnection::addAddField(IRecSet*, const _bstr_t&, int, const _bstr_t&, const _bstr_t&, int) { notBuilt(); }
int DbSqliteConnection::writeAddRow(IRecSet*) { notBuilt(); }

} // namespace zl::abap::table
