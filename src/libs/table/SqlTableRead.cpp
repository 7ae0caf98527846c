// SqlTable reading: opening a local table, navigation and field values.
#include "SqlTable.h"
#include "SqlTableText.h"

#include "sqlite3xt/IRecSet.h"
#include "FieldNameMap.h"
#include "IRowProc.h"
#include "TableText.h"
#include "ValueChunks.h"
#include "rfccpp/Select.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "win/ComError.h"

#include <cwchar>
#include <fmt/xchar.h>
#include <gsl/assert>
#include <string>

namespace zl::abap::table {

using namespace sqltext;

namespace {

// The column names (texts between pairs of double quotes) and the widths (texts
// between each "(" after the first and the next ")") of a CREATE TABLE text.
struct CreateTextColumns {
    std::vector<std::wstring> names;
    std::vector<std::wstring> widths;
};

CreateTextColumns columnsOf(std::wstring_view create)
{
    CreateTextColumns columns;
    for (std::size_t open = create.find(L'"'); open != std::wstring_view::npos;) {
        const std::size_t close = create.find(L'"', open + 1);
        if (close == std::wstring_view::npos)
            break;
        columns.names.emplace_back(create.substr(open + 1, close - open - 1));
        open = create.find(L'"', close + 1);
    }
    const std::size_t first = create.find(L'(');
    for (std::size_t open = first == std::wstring_view::npos ? first : create.find(L'(', first + 1);
         open != std::wstring_view::npos; open = create.find(L'(', open + 1)) {
        const std::size_t close = create.find(L')', open + 1);
        if (close == std::wstring_view::npos)
            break;
        columns.widths.emplace_back(create.substr(open + 1, close - open - 1));
    }
    return columns;
}

int widthOf(const std::wstring& width)
{
    if (width.empty())
        return 255;
    return static_cast<int>(std::wcstol(width.c_str(), nullptr, 10));
}

} // namespace

SqlTable::SqlTable(const _bstr_t& name, DbSqliteConnection* connection, std::shared_ptr<util::ILogger> logger)
    : DSTable(DS_KIND_SQL_TABLE, name, L"", L"", std::move(logger)), connection_(connection)
{
}

std::unique_ptr<SqlTable> makeSqlTable(const _bstr_t& name, DbSqliteConnection* connection,
                                       std::shared_ptr<util::ILogger> logger)
{
    return std::make_unique<SqlTable>(name, connection, std::move(logger));
}

DbSqliteConnection& SqlTable::conn() const
{
    Expects(connection_ != nullptr);
    return *connection_;
}

IRecSet* SqlTable::openRecordSet(const wchar_t* operation, std::source_location where) const
{
    if (!recordSet_)
        throw util::TableException(L"SqlTable::" + std::wstring(operation) + L". table is not open", where);
    return recordSet_;
}

void SqlTable::refuseSecondRecordSet(std::source_location where) const
{
    if (recordSet_)
        throw util::TableException(kAlreadySet, where);
}

IField* SqlTable::knownField(const _bstr_t& name, const wchar_t* operation, std::source_location where)
{
    IField* field = FieldNameMap::find(fields_, name);
    if (!field)
        throw util::TableException(L"SqlTable::" + std::wstring(operation) + L". unknown field " + text(name), where);
    return field;
}

IField& SqlTable::givenField(IField* field, const wchar_t* operation, std::source_location where)
{
    if (!field)
        throw util::TableException(L"SqlTable::" + std::wstring(operation) + L". empty pIField", where);
    return *field;
}

void SqlTable::alterTable(const _bstr_t& clause)
{
    conn().ExecuteCommand(util::toBstr(L"ALTER TABLE " + text(name_) + L" " + text(clause)));
}

void SqlTable::release() { fields_.clear(); }

int SqlTable::getRowCount(bool /*filtered*/)
{
    int count = 0;
    return conn().TableExists(name_, &count) ? count : -1;
}

_bstr_t SqlTable::computeSelectStmt(OPEN_TBL_TYPE type, std::vector<_bstr_t>* columns, const _bstr_t& where)
{
    DbSqliteConnection& connection = conn();
    const std::wstring table = text(name_);
    if (recordSet_ && recordSet_->sqlData() && connection.getDbKind() == L"Sqlite")
        recordSet_->resetData();

    switch (type) {
    case OPEN_TBL_SELECT:
        return util::toBstr(L"SELECT * FROM " + table + text(where) + L";");
    case OPEN_TBL_FIRST_ROW:
        return connection.getFirstRowSelect(name_);
    case OPEN_TBL_ORDERED: {
        // The probe fills an empty field list from the result columns.
        IRecSet* recordSet = openRecordSet(L"computeSelectStmt");
        connection.initRead(recordSet, name_, &fields_, connection.getFirstRowSelect(name_));
        recordSet->resetData();

        std::vector<_bstr_t> keys;
        for (const IField* field : fields_)
            if (field->name != L"MANDT" && (field->key || field->name == L"___Status"))
                keys.push_back(field->name);
        const std::vector<_bstr_t>& order = columns ? *columns : keys;
        if (order.empty())
            return util::toBstr(L"SELECT * FROM " + table + L";");
        std::wstring statement = L"SELECT * FROM " + table + L" ORDER BY ";
        for (std::size_t i = 0; i < order.size(); ++i)
            statement += (i == 0 ? L" " : L", ") + quoted(order[i]);
        logger().debug(L"{}", statement);
        return util::toBstr(statement);
    }
    case OPEN_TBL_ROWID:
        return util::toBstr(L"SELECT ROWID, * FROM " + table + L";");
    }
    return L"";
}

void SqlTable::OpenForExplain(IRecSet* recordSet, const _bstr_t& sql)
{
    refuseSecondRecordSet();
    opened_ = true;
    recordSet_ = recordSet;
    conn().initRead(recordSet, name_, &fields_, sql);
    rowNumber_ = 0;
}

void SqlTable::OpenForRead(IRecSet* recordSet, std::vector<_bstr_t>* orderColumns)
{
    opened_ = true;
    if (!selects_->empty())
        throw util::TableException(L"SqlTable. selectList not implemented");
    recordSet_ = recordSet;
    const _bstr_t statement = computeSelectStmt(OPEN_TBL_ORDERED, orderColumns, L"");
    conn().initRead(recordSet, name_, &fields_, statement);
    rowNumber_ = 0;
}

void SqlTable::OpenForRead(IRecSet* recordSet, OPEN_TBL_TYPE type, std::uint64_t /*rowLimit*/)
{
    refuseSecondRecordSet();
    opened_ = true;
    DbSqliteConnection& connection = conn();
    recordSet_ = recordSet;
    const _bstr_t where = selects_->empty() ? _bstr_t(L"") : selects_->toSqlWhere();
    const _bstr_t statement =
        readStatement_.length() != 0 ? readStatement_ : computeSelectStmt(type, nullptr, where);
    connection.initRead(recordSet, name_, &fields_, statement);
    if (fields_.empty())
        rebuildFieldsFromDefinition();
    rowNumber_ = 0;
}

void SqlTable::rebuildFieldsFromDefinition()
{
    const _bstr_t create = conn().ExecuteScalar(util::toBstr(L"SELECT sql FROM sqlite_master WHERE tbl_name = " +
                                                             literal(name_) + L" AND type = 'table'"));
    if (create.length() == 0)
        return;
    const CreateTextColumns columns = columnsOf(create.view());
    const bool widthPerName = columns.widths.size() == columns.names.size();
    for (std::size_t i = 0; i < columns.names.size(); ++i) {
        auto field = std::make_unique<IField>();
        field->name = util::toBstr(columns.names[i]);
        field->sqlType = L"nvarchar";
        field->width = widthPerName ? widthOf(columns.widths[i]) : 0;
        field->index = static_cast<int>(fields_.size());
        fields_.push_back(field.release());
    }
}

void SqlTable::readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                                 const std::vector<_bstr_t>* values, int* groups)
{
    Expects(proc != nullptr);
    readTableInValueChunks(*this, *proc, logger(), selects, field, values, groups, StopQueries::Ignored);
}

void SqlTable::OpenForReadRowId(IRecSet* recordSet, const _bstr_t& field, const _bstr_t& columns)
{
    rowIdOpen_ = true;
    recordSet_ = recordSet;
    DbSqliteConnection& connection = conn();
    const std::wstring statement =
        field == L"ROWID"
            ? L"SELECT " + text(columns) + L" FROM " + text(name_) + L" WHERE ROWID = :bind"
            : L"SELECT ROWID FROM " + text(name_) + L" WHERE " + text(field) + L" = :bind";
    connection.initRead(recordSet, name_, &fields_, util::toBstr(statement));
    rowNumber_ = 0;
}

long SqlTable::OpenForReadBinding(IRecSet* recordSet, const _bstr_t& firstField, const _bstr_t& secondField,
                                  bool atLeast)
{
    opened_ = true;
    recordSet_ = recordSet;
    DbSqliteConnection& connection = conn();
    std::wstring where = L" WHERE ( " + quoted(firstField) + L" " + (atLeast ? L" >= " : L"=") + L" :bind1";
    if (secondField.length() != 0)
        where += L" AND " + quoted(secondField) + L" = :bind2";
    where += L" )";
    const long result = connection.initRead(recordSet, name_, &fields_,
                                            util::toBstr(L"SELECT * FROM " + text(name_) + where + L";"));
    rowNumber_ = 0;
    return result;
}

void SqlTable::SetReadBinding(int first, int second)
{
    conn().bindReadParam(openRecordSet(L"SetReadBinding"), first, second);
}

void SqlTable::SetReadBinding(int value) { conn().bindReadParam(openRecordSet(L"SetReadBinding"), value); }

void SqlTable::SetReadBinding(const _bstr_t& first, const _bstr_t& second)
{
    if (first.length() == 0)
        throw util::TableException(L"SqlTable::SetReadBinding. empty value1. table=" + text(name_));
    conn().bindReadParam(openRecordSet(L"SetReadBinding"), first, second);
}

void SqlTable::newReadSelect()
{
    DbSqliteConnection& connection = conn();
    IRecSet* recordSet = openRecordSet(L"newReadSelect");
    const _bstr_t where = selects_->empty() ? _bstr_t(L"") : selects_->toSqlWhere();
    connection.initRead(recordSet, name_, &fields_, util::toBstr(L"SELECT * FROM " + text(name_) + text(where) + L";"));
    rowNumber_ = 0;
}

void SqlTable::moveFirst()
{
    conn().moveFirst(openRecordSet(L"moveFirst"));
    rowNumber_ = 0;
}

void SqlTable::getNextRow()
{
    conn().moveNext(openRecordSet(L"getNextRow"));
    ++rowNumber_;
}

void SqlTable::moveTo(int row)
{
    conn().MoveTo(openRecordSet(L"moveTo"), row);
    rowNumber_ = row;
}

bool SqlTable::isEof() { return conn().isEof(openRecordSet(L"isEof")); }

bool SqlTable::hasField(const _bstr_t& name)
{
    if (fields_.empty())
        throw util::TableException(L"SqlTable::hasField. fieldlist.size = 0");
    return FieldNameMap::find(fields_, name) != nullptr;
}

_bstr_t SqlTable::getRowNumber() { return util::toBstr(std::to_wstring(rowNumber_ + 1)); }

namespace {

// The text of a COM error raised while a value is read.
std::wstring comErrorText(const _com_error& error)
{
    // Our COM errors carry no source and no description, only the code's message.
    return L"Error in getFieldValue. Source:  Description:  Error Msg: " + error.ErrorMessage();
}

} // namespace

_bstr_t SqlTable::getFieldValue(IField* field)
{
    const IField& known = givenField(field, L"getFieldValue");
    try {
        return conn().getFieldValue(openRecordSet(L"getFieldValue"), known.name, known.index);
    } catch (const _com_error& error) {
        throw util::TableException(comErrorText(error) + fmt::format(L" Field: {}\n", known.index));
    }
}

_bstr_t SqlTable::getFieldValue(const _bstr_t& name)
{
    if (IField* field = FieldNameMap::find(fields_, name))
        return getFieldValue(field);
    try {
        return conn().getFieldValue(openRecordSet(L"getFieldValue"), name, -1);
    } catch (const _com_error& error) {
        throw util::TableException(comErrorText(error) + L" Field: " + text(name));
    }
}

int SqlTable::getIntFieldValue(IField* field)
{
    const IField& known = givenField(field, L"getIntFieldValue");
    return conn().getIntFieldValue(openRecordSet(L"getIntFieldValue"), known.name, known.index);
}

int SqlTable::getIntFieldValue(const _bstr_t& name) { return getIntFieldValue(FieldNameMap::find(fields_, name)); }

double SqlTable::getFloatFieldValue(IField* field)
{
    const IField& known = givenField(field, L"getFloatFieldValue");
    return conn().getFloatFieldValue(openRecordSet(L"getFloatFieldValue"), known.name, known.index);
}

double SqlTable::getFloatFieldValue(const _bstr_t& name)
{
    return getFloatFieldValue(FieldNameMap::find(fields_, name));
}

std::int64_t SqlTable::getInt64FieldValue(IField* field)
{
    const IField& known = givenField(field, L"getInt64FieldValue");
    return conn().getInt64FieldValue(openRecordSet(L"getInt64FieldValue"), known.name, known.index);
}

std::int64_t SqlTable::getInt64FieldValue(const _bstr_t& name)
{
    return getInt64FieldValue(FieldNameMap::find(fields_, name));
}

int SqlTable::getFieldValueRowId(const _bstr_t& value)
{
    if (!rowIdOpen_)
        throw util::TableException(L"SqlTable::getFieldValueRowId. invalid open");
    SetReadBinding(value, L"");
    IRecSet* recordSet = openRecordSet(L"getFieldValueRowId");
    return conn().isEof(recordSet) ? 0 : conn().getIntFieldValue(recordSet, L"ROWID", 0);
}

_bstr_t SqlTable::getFieldValueUsingRowId(int rowId)
{
    if (!rowIdOpen_)
        throw util::TableException(L"SqlTable::getFieldValueUsingRowId. inval open");
    IRecSet* recordSet = openRecordSet(L"getFieldValueUsingRowId");
    conn().bindReadParam(recordSet, rowId);
    return conn().isEof(recordSet) ? _bstr_t(L"") : conn().getFieldValue(recordSet, L"NAME", 0);
}

} // namespace zl::abap::table
