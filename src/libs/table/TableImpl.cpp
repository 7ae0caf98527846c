// DSTable's defaults and refusals, the row copy, the table layer's text helpers,
// and SqlTable, the table of a local SQLite database.
#include "DSTable.h"

#include "IRecSet.h"
#include "IRowProc.h"
#include "SqlTable.h"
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
#include <gsl/util>
#include <new>
#include <string>

namespace zl::abap::table {

namespace {

// Refusal of an operation that belongs to another kind of data source; the
// location is the refusing operation's.
[[noreturn]] void refuse(const wchar_t* text, std::source_location where = std::source_location::current())
{
    throw util::TableException(text, where);
}

constexpr const wchar_t* kAddFieldRefusal = L"addField. illegal for non-table DS";
constexpr const wchar_t* kUpdateFieldRefusal = L"UpdateField. illegal for non-table DS";
constexpr const wchar_t* kWriteRowRefusal = L"writeRow. illegal for non-table DS";
constexpr const wchar_t* kReadBindingRefusal = L"SetReadBinding. illegal for non-SQL table";

} // namespace

DSTable::DSTable(int dataSourceKind, const _bstr_t& name, const _bstr_t& firstText, const _bstr_t& secondText,
                 std::shared_ptr<util::ILogger> logger)
    : kind_(dataSourceKind), name_(name), firstText_(firstText), secondText_(secondText), logger_(std::move(logger)),
      selects_(std::make_unique<rfccpp::SelectList>())
{
    Expects(logger_ != nullptr);
}

DSTable::~DSTable() = default;

_bstr_t DSTable::getName() { return name_.length() != 0 ? name_ : _bstr_t(L"Default name"); }

void DSTable::alterTable(const _bstr_t&) { refuse(L"alterTable. illegal for this table"); }
void DSTable::setShared(bool) { refuse(L"setShared. illegal except for FileTable"); }
void DSTable::readTableWithProc(IRowProc*, const rfccpp::SelectList*, _bstr_t*, const std::vector<_bstr_t>*, int*)
{
    refuse(L"readTableWithProc: illegal for non-SAP DS");
}

void DSTable::clearSelects() { selects_->clear(); }

void DSTable::addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                        const _bstr_t& sign)
{
    selects_->add(std::make_unique<rfccpp::Select>(field, option, low, high, sign, L""));
}

void DSTable::OpenForReadResume(IRecSet*, IResumeData*) { refuse(L"OpenForReadResume. illegal for non-SAP DS"); }
void DSTable::OpenForReadRowId(IRecSet*, const _bstr_t&, const _bstr_t&)
{
    refuse(L"OpenForReadRowId. illegal for non-SQL table");
}
long DSTable::OpenForReadBinding(IRecSet*, const _bstr_t&, const _bstr_t&, bool)
{
    refuse(L"OpenForReadBinding. illegal for non-SQL table");
}
void DSTable::SetReadBinding(int, int) { refuse(kReadBindingRefusal); }
void DSTable::SetReadBinding(int) { refuse(kReadBindingRefusal); }
void DSTable::SetReadBinding(const _bstr_t&, const _bstr_t&) { refuse(kReadBindingRefusal); }
void DSTable::SetIgnoreBadDataType(bool) { refuse(L"SetIgnoreBadDataType. illegal for non-R3 table"); }
void DSTable::newReadSelect() { refuse(L"newReadSelect. illegal for non-SQL table"); }
int DSTable::getIntFieldValue(IField*) { refuse(L"getIntFieldValue. illegal for non-SQL DS"); }
double DSTable::getFloatFieldValue(IField*) { refuse(L"getFloatFieldValue. illegal for non-SQL DS"); }
std::int64_t DSTable::getInt64FieldValue(IField*) { refuse(L"getInt64FieldValue. illegal for non-SQL DS"); }
void DSTable::setData(const _bstr_t&) { refuse(L"setData. illegal for non-XML DS"); }
void DSTable::OpenForAppend(IRecSet*) { refuse(L"OpenForAppend. illegal for non-File DS"); }
void DSTable::setReplaceMode() { refuse(L"setReplaceMode. illegal for non-table DS"); }
void DSTable::initAdd(IRecSet*, IFieldList*) { refuse(L"initAdd. illegal for non-table DS"); }
void DSTable::addColAttr(const _bstr_t, const _bstr_t, const _bstr_t) { refuse(L"addColAttr. illegal for non-XML table"); }
void DSTable::addRowAttr(const _bstr_t, const _bstr_t) { refuse(L"addAttr. illegal for non-XML table"); }
void DSTable::addAddIntField(IField*, int) { refuse(kAddFieldRefusal); }
void DSTable::addAddIntField(const _bstr_t, int) { refuse(kAddFieldRefusal); }
void DSTable::addAddInt64Field(IField*, std::int64_t) { refuse(kAddFieldRefusal); }
void DSTable::addAddInt64Field(const _bstr_t, std::int64_t) { refuse(kAddFieldRefusal); }
void DSTable::addAddFloatField(const _bstr_t, double) { refuse(kAddFieldRefusal); }
void DSTable::addAddField(IField*, const _bstr_t) { refuse(L"addField. illegal for this table type"); }
void DSTable::addAddField(const _bstr_t, const _bstr_t) { refuse(kAddFieldRefusal); }
void DSTable::addAddFieldAndAttr(const _bstr_t, const _bstr_t, const _bstr_t, const _bstr_t)
{
    refuse(L"addFieldAndAttr. illegal for non-XML DS");
}
int DSTable::writeAddRow() { refuse(kWriteRowRefusal); }
void DSTable::initUpdate(IRecSet*) { refuse(L"initUpdate. illegal for non-table DS"); }
void DSTable::addUpdateField(const _bstr_t, const _bstr_t) { refuse(kUpdateFieldRefusal); }
void DSTable::addIntUpdateField(const _bstr_t, int) { refuse(kUpdateFieldRefusal); }
void DSTable::writeUpdateRow() { refuse(kWriteRowRefusal); }
void DSTable::incrField(const _bstr_t) { refuse(L"incrField. illegal for non-xml DS"); }
bool DSTable::tableExists() { refuse(L"tableExists. illegal for DSTable"); }
void DSTable::clearAllRows() { refuse(L"clearAllRows. illegal for DSTable"); }
void DSTable::copyFileTable(ITable*, util::ILogger*) { refuse(L"copyFileTable. must be R3Table to FileTable"); }
void DSTable::updateMData(IField*) { refuse(L"updateMData. illegal for DSTable"); }

void DSTable::copyRows(ITable* source, util::ILogger* logger, int skip, int count, bool evenIfEmpty,
                       OPEN_TBL_TYPE openType)
{
    IFieldList* sourceFields = nullptr;
    {
        IRecSet probe(source);
        source->OpenForRead(&probe, OPEN_TBL_FIRST_ROW, 0);
        sourceFields = source->getCopyFieldList();
    }
    if (sourceFields->empty() && !evenIfEmpty)
        return;

    // The read is released before the batch, so its lock is gone when the batch commits.
    IRecSet batch(this);
    initAdd(&batch, sourceFields);
    IRecSet read(source);
    source->OpenForRead(&read, count != 0 ? openType : OPEN_TBL_FIRST_ROW, 0);
    if (skip > 0)
        source->moveTo(skip);

    IFieldList& targetFields = *getFieldList();
    for (int done = 0; (count < 0 || done < count) && !source->isEof(); ++done) {
        for (std::size_t i = 0; i < sourceFields->size(); ++i) {
            IField* field = (*sourceFields)[i];
            addAddField(targetFields[i], field->masked ? _bstr_t(L"******") : source->getFieldValue(field));
        }
        writeAddRow();
        if (logger)
            logger->checkForAbort();
        source->getNextRow();
    }
}

IField* DSTable::getIField(const _bstr_t name)
{
    for (IField* field : fields_)
        if (field->name == name)
            return field;
    return nullptr;
}

void deleteTables(std::vector<ITable*>& tables)
{
    for (ITable* table : tables)
        delete table;
    tables.clear();
    tables.shrink_to_fit();
}

IRowProc::IRowProc(std::shared_ptr<util::ILogger> logger) : logger_(std::move(logger)) { Expects(logger_ != nullptr); }

_bstr_t escapeSingleQuotes(const _bstr_t& text)
{
    if (!text)
        return text;
    try {
        return util::replaceCharWithText(text, L'\'', L"''");
    } catch (const std::bad_alloc&) {
        throw util::LowMemoryException("Out of memory in TableImpl.escapeSingleQuotes");
    }
}

_bstr_t toUpperCopy(const _bstr_t& text) { return util::toUpperBstr(text); }

// ---------------------------------------------------------------------------
// SqlTable reading.

namespace {

constexpr const wchar_t* kAlreadySet = L"SqlTable. IRecSet already set.";

std::wstring text(const _bstr_t& value) { return util::toWStringOrEmpty(value); }

std::wstring quoted(const _bstr_t& name) { return L"\"" + text(name) + L"\""; }

// An SQL string literal: apostrophes doubled.
std::wstring literal(const _bstr_t& value) { return L"'" + text(escapeSingleQuotes(value)) + L"'"; }

// The column definition of a field in a CREATE TABLE text.
std::wstring columnDefinition(const IField& field, bool replaceMode)
{
    std::wstring definition = quoted(field.name);
    if (field.sqlType == L"int")
        definition += L" int";
    else if (field.sqlType == L"float")
        definition += L" float";
    else
        definition += text(field.sqlType) + L"(" + std::to_wstring(field.width) + L") NULL";
    if (replaceMode && field.key)
        definition += L" PRIMARY KEY ";
    return definition;
}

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
    IField* field = BstrFastMap::find(fields_, name);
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
    // A copy: the table's own selection list is rebuilt for every chunk.
    std::vector<rfccpp::Select> base;
    if (selects)
        for (const rfccpp::Select* select : *selects)
            base.push_back(*select);
    readInValueChunks(*proc, logger(), selects, field, values, groups,
                      [&](const std::vector<_bstr_t>& chunk) { readChunk(*proc, base, field, chunk); });
}

void SqlTable::readChunk(IRowProc& proc, const std::vector<rfccpp::Select>& base, const _bstr_t* field,
                         const std::vector<_bstr_t>& chunk)
{
    IRecSet recordSet(this);
    // Before the record set goes, on every way out: the chunk's selections and fields go too.
    const auto cleanUp = gsl::finally([this] {
        clearSelects();
        release();
    });
    clearSelects();
    for (const rfccpp::Select& select : base)
        addSelect(select.m_Type, select.m_Option, select.m_Low, select.m_High, select.m_IncludeExclude);
    if (field && field->length() != 0)
        for (const _bstr_t& value : chunk)
            addSelect(*field, L"EQ", value, L"", L"I");
    OpenForRead(&recordSet, OPEN_TBL_SELECT, 0);
    proc.begin();
    while (!isEof()) {
        proc.processRow();
        logger().checkForAbort();
        getNextRow();
    }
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
    return BstrFastMap::find(fields_, name) != nullptr;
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
    if (IField* field = BstrFastMap::find(fields_, name))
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

int SqlTable::getIntFieldValue(const _bstr_t& name) { return getIntFieldValue(BstrFastMap::find(fields_, name)); }

double SqlTable::getFloatFieldValue(IField* field)
{
    const IField& known = givenField(field, L"getFloatFieldValue");
    return conn().getFloatFieldValue(openRecordSet(L"getFloatFieldValue"), known.name, known.index);
}

double SqlTable::getFloatFieldValue(const _bstr_t& name)
{
    return getFloatFieldValue(BstrFastMap::find(fields_, name));
}

std::int64_t SqlTable::getInt64FieldValue(IField* field)
{
    const IField& known = givenField(field, L"getInt64FieldValue");
    return conn().getInt64FieldValue(openRecordSet(L"getInt64FieldValue"), known.name, known.index);
}

std::int64_t SqlTable::getInt64FieldValue(const _bstr_t& name)
{
    return getInt64FieldValue(BstrFastMap::find(fields_, name));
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

// ---------------------------------------------------------------------------
// SqlTable writing.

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
    refuseSecondRecordSet();
    opened_ = true;
    DbSqliteConnection& connection = conn();
    const _bstr_t create = buildCreateTable(fields);
    recordSet_ = recordSet;
    connection.initAdd(recordSet, name_, create, fields, replaceMode_, rowIdColumn_);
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
    IRecSet* recordSet = openRecordSet(L"addAddField");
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
    ++addedRows_;
    return connection.writeAddRow(recordSet);
}

void SqlTable::initUpdate(IRecSet* recordSet) { OpenForRead(recordSet, OPEN_TBL_SELECT, 0); }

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
    openRecordSet(L"addUpdateField");
    connection.ExecuteCommand(composeUpdate(field, value));
}

void SqlTable::addIntUpdateField(const _bstr_t field, int value)
{
    addUpdateField(field, util::toBstr(std::to_wstring(value)));
}

bool SqlTable::tableExists()
{
    int count = 0;
    return conn().TableExists(name_, &count);
}

void SqlTable::clearAllRows() { throw util::TableException(L"SqlTable. clearAllRows not implemented"); }

} // namespace zl::abap::table
