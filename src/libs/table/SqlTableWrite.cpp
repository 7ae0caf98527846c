// SqlTable writing: creating a local table, adding and updating rows.
#include "SqlTable.h"
#include "SqlTableText.h"

#include "sqlite3xt/IRecSet.h"
#include "TableText.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <gsl/assert>
#include <string>

namespace zl::abap::table {

using namespace sqltext;

// Joins the column definitions in list order and puts the row id column last. A null or empty list
// is fine when that column is on: it then stands alone, without a leading comma.
_bstr_t SqlTable::buildCreateTable(const IFieldList* fields) const
{
    std::wstring create = L"CREATE TABLE " + text(name_) + L" (";
    const std::size_t count = fields ? fields->size() : 0;
    for (std::size_t i = 0; i < count; ++i)
        create += (i == 0 ? L"" : L", ") + columnDefinition(*(*fields)[i], replaceMode_);
    if (rowIdColumn_)
        create += (count > 0 ? L", " : L"") + std::wstring(L"ROWID INTEGER PRIMARY KEY AUTOINCREMENT");
    return util::toBstr(create + L")");
}

void SqlTable::initAdd(IRecSet* recordSet, IFieldList* fields)
{
    // Comes first, so that a refused call leaves the running batch, its fields and its count
    // untouched.
    refuseSecondRecordSet();
    opened_ = true;
    DbSqliteConnection& connection = conn();
    const _bstr_t create = buildCreateTable(fields);
    recordSet_ = recordSet;
    connection.initAdd(recordSet, name_, create, fields, replaceMode_, rowIdColumn_);
    // The count belongs to one batch and starts over here. It is not reset when the record set
    // goes, so it can still be read afterwards.
    addedRows_ = 0;
    // Through a copy: the caller may have handed over this table's own list.
    IFieldList copy;
    if (fields)
        copy.assign(*fields);
    fields_.clear();
    fields_.assign(copy);
}

void SqlTable::addAddIntField(IField* field, int value)
{
    // The method name is passed along for the error text, as in "SqlTable::addAddIntField. unknown
    // field X". The value is then bound by the field's position in the list.
    const IField& known = givenField(field, L"addAddIntField");
    conn().addAddIntField(openRecordSet(L"addAddIntField"), known.name, known.index, value);
}

void SqlTable::addAddIntField(const _bstr_t name, int value)
{
    addAddIntField(knownField(name, L"addAddIntField"), value);
}

void SqlTable::addAddInt64Field(IField* field, std::int64_t value)
{
    const IField& known = givenField(field, L"addAddInt64Field");
    conn().addAddInt64Field(openRecordSet(L"addAddInt64Field"), known.name, known.index, value);
}

void SqlTable::addAddInt64Field(const _bstr_t name, std::int64_t value)
{
    addAddInt64Field(knownField(name, L"addAddInt64Field"), value);
}

void SqlTable::addAddFloatField(const _bstr_t name, double value)
{
    DbSqliteConnection& connection = conn();
    const IField* field = knownField(name, L"addAddFloatField");
    connection.addAddFloatField(openRecordSet(L"addAddFloatField"), name, field->index, value);
}

void SqlTable::addAddField(IField* field, const _bstr_t value)
{
    const IField& known = givenField(field, L"addAddField");
    // Fetched before the value is looked at, so a table that is not open raises an error even for
    // an empty value.
    IRecSet* recordSet = openRecordSet(L"addAddField");
    // An empty value is not bound at all, which leaves the column NULL in the new row.
    // composeUpdate relies on this when it looks for such rows.
    if (value.length() != 0)
        conn().addAddField(recordSet, known.name, known.index, value, known.sqlType, 0);
}

void SqlTable::addAddField(const _bstr_t name, const _bstr_t value)
{
    addAddField(knownField(name, L"addAddField"), value);
}

int SqlTable::writeAddRow()
{
    DbSqliteConnection& connection = conn();
    IRecSet* recordSet = openRecordSet(L"writeAddRow");
    // Counted only after the record set was found open, so a call on a closed table leaves the
    // count alone.
    ++addedRows_;
    return connection.writeAddRow(recordSet);
}

// An update is an ordinary read whose current row supplies the key values for composeUpdate.
void SqlTable::initUpdate(IRecSet* recordSet) { OpenForRead(recordSet, OPEN_TBL_SELECT, 0); }

// The current row is addressed by the values of its key fields, so the list must hold at least one
// key and the read must stand on a row. An empty key value becomes IS NULL, because a comparison
// with '' would not find a NULL column. With KEY1 empty and KEY2 = k the condition reads "KEY1" IS
// NULL AND "KEY2" = 'k'.
_bstr_t SqlTable::composeUpdate(const _bstr_t& field, const _bstr_t& value)
{
    std::wstring condition;
    for (IField* key : fields_) {
        if (!key->key)
            continue;
        if (!condition.empty())
            condition += L" AND ";
        const _bstr_t current = getFieldValue(key);
        condition += quoted(key->name) + (current.length() != 0 ? L" = " + literal(current) : L" IS NULL");
    }
    return util::toBstr(L"UPDATE " + text(name_) + L" SET " + quoted(field) + L" = " + literal(value) +
                        L" WHERE ( " + condition + L" )");
}

void SqlTable::addUpdateField(const _bstr_t field, const _bstr_t value)
{
    DbSqliteConnection& connection = conn();
    // Called only for its check that the table is open; the update itself goes through the
    // connection.
    openRecordSet(L"addUpdateField");
    connection.ExecuteCommand(composeUpdate(field, value));
}

void SqlTable::addIntUpdateField(const _bstr_t field, int value)
{
    // The number travels as a quoted text such as '-5'. SQLite turns it back into an integer when
    // the column is declared int.
    addUpdateField(field, util::toBstr(std::to_wstring(value)));
}

bool SqlTable::tableExists()
{
    // TableExists asks for a place to put a count, which is not needed here.
    int count = 0;
    return conn().TableExists(name_, &count);
}

void SqlTable::clearAllRows() { throw util::TableException(L"SqlTable. clearAllRows not implemented"); }

} // namespace zl::abap::table
