// DSTable's defaults and refusals, the row copy and the table layer's text helpers.
#include "DSTable.h"

#include "sqlite3xt/IRecSet.h"
#include "IRowProc.h"
#include "TableText.h"
#include "rfccpp/Select.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <gsl/assert>
#include <new>

namespace zl::abap::table {

// ReadDeniedException passes the result through util::fromUtf8, so the table name is expected as
// UTF-8. For USR02 the text is "Error 14 - Authorization failure while reading table USR02".
std::string readDeniedText(std::string_view table)
{
    return "Error 14 - Authorization failure while reading table " + std::string(table);
}

// Hands the given location on to the base class, so the exception reports the place its creator
// passed and not this constructor.
ReadDeniedException::ReadDeniedException(std::string_view table, std::source_location location)
    : util::TableException(util::fromUtf8(readDeniedText(table)), location)
{
}

namespace {

// Refusal of an operation that belongs to another kind of data source; the
// location is the refusing operation's.
[[noreturn]] void refuse(const wchar_t* text, std::source_location where = std::source_location::current())
{
    // The default argument is evaluated at the call, so where already names the DSTable method
    // that called refuse; the methods therefore pass only their text.
    throw util::TableException(text, where);
}

// Shared by the addAdd... overloads, so several methods throw the same words; the location in the
// exception tells them apart.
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
    // Checks the member because the parameter has already been moved from.
    Expects(logger_ != nullptr);
}

// Defined here, where rfccpp/Select.h is included, since destroying the owned SelectList needs its
// complete type.
DSTable::~DSTable() = default;

// Only the answer is replaced: name_ itself stays empty, and a later non-empty name is returned as
// it is.
_bstr_t DSTable::getName() { return name_.length() != 0 ? name_ : _bstr_t(L"Default name"); }

// Like the other refusals below, this throws before it touches any state, so a failed call leaves
// the table as it was. A kind of table that supports the operation has to bring its own
// implementation.
void DSTable::alterTable(const _bstr_t&) { refuse(L"alterTable. illegal for this table"); }
void DSTable::setShared(bool) { refuse(L"setShared. illegal except for FileTable"); }
void DSTable::readTableWithProc(IRowProc*, const rfccpp::SelectList*, _bstr_t*, const std::vector<_bstr_t>*, int*)
{
    refuse(L"readTableWithProc: illegal for non-SAP DS");
}

// Empties the list but keeps the list object, so addSelect can go on using selects_ afterwards.
void DSTable::clearSelects() { selects_->clear(); }

void DSTable::addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                        const _bstr_t& sign)
{
    // The list takes ownership of the new selection. The last argument, left empty here, ends up
    // in the selection's m_Kind.
    selects_->add(std::make_unique<rfccpp::Select>(field, option, low, high, sign, L""));
}

void DSTable::OpenForReadResume(IRecSet*, IResumeData*) { refuse(L"OpenForReadResume. illegal for non-SAP DS"); }
void DSTable::OpenForReadRowId(IRecSet*, const _bstr_t&, const _bstr_t&)
{
    refuse(L"OpenForReadRowId. illegal for non-SQL table");
}
long DSTable::OpenForReadBinding(IRecSet*, const _bstr_t&, const _bstr_t&, bool)
{
    // No return statement is needed although the method has a result type, because refuse is
    // declared noreturn; the same holds for the value getters and writeAddRow.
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
// Throws where a caller might expect false, so a table without this check cannot be mistaken for
// one that is absent.
bool DSTable::tableExists() { refuse(L"tableExists. illegal for DSTable"); }
void DSTable::clearAllRows() { refuse(L"clearAllRows. illegal for DSTable"); }
void DSTable::copyFileTable(ITable*, util::ILogger*) { refuse(L"copyFileTable. must be R3Table to FileTable"); }
void DSTable::updateMData(IField*) { refuse(L"updateMData. illegal for DSTable"); }

// Adds rows of source to this table, matching fields by position. A negative count copies up to
// the end, 0 copies no row but still opens the batch, and 5 copies at most five rows after the
// skip. This table must support initAdd, addAddField and writeAddRow, which refuse by default.
void DSTable::copyRows(ITable* source, util::ILogger* logger, int skip, int count, bool evenIfEmpty,
                       OPEN_TBL_TYPE openType)
{
    // Used long after the probe is gone and the source has been opened again, so the list must
    // outlive the record set that was attached when it was fetched.
    IFieldList* sourceFields = nullptr;
    {
        // Opens the source just to learn its fields. The inner scope ends this record set's hold
        // on the source before the batch starts and before the second open.
        IRecSet probe(source);
        source->OpenForRead(&probe, OPEN_TBL_FIRST_ROW, 0);
        sourceFields = source->getCopyFieldList();
    }
    // Leaves before initAdd, so a source without fields does not touch the target unless the
    // caller asks for it.
    if (sourceFields->empty() && !evenIfEmpty)
        return;

    // The read is released before the batch, so its lock is gone when the batch commits.
    IRecSet batch(this);
    initAdd(&batch, sourceFields);
    IRecSet read(source);
    // With count 0 the loop writes nothing, so opening for the first row is enough.
    source->OpenForRead(&read, count != 0 ? openType : OPEN_TBL_FIRST_ROW, 0);
    if (skip > 0)
        source->moveTo(skip);

    IFieldList& targetFields = *getFieldList();
    // The limit is tested before the end of the source. With count 3 and two rows left, both are
    // copied and isEof then ends the loop.
    for (int done = 0; (count < 0 || done < count) && !source->isEof(); ++done) {
        for (std::size_t i = 0; i < sourceFields->size(); ++i) {
            IField* field = (*sourceFields)[i];
            // The target list is indexed with the source's positions, so it needs at least as many
            // fields in the same order. For a masked field the source value is not even fetched;
            // six asterisks are stored in its place.
            addAddField(targetFields[i], field->masked ? _bstr_t(L"******") : source->getFieldValue(field));
        }
        writeAddRow();
        // Runs after each written row, so a long copy can be aborted between rows. The logger may
        // be null here, and then there is no abort check.
        if (logger)
            logger->checkForAbort();
        source->getNextRow();
    }
}

// Compares names exactly, including case, and returns the first match. Callers must expect null
// for an unknown name; the returned field still belongs to the table.
IField* DSTable::getIField(const _bstr_t name)
{
    for (IField* field : fields_)
        if (field->name == name)
            return field;
    return nullptr;
}

// Takes over the tables: each pointer must come from new and appear only once. Null entries do no
// harm, and the vector ends up empty, so no dangling pointers stay in it.
void deleteTables(std::vector<ITable*>& tables)
{
    for (ITable* table : tables)
        delete table;
    tables.clear();
    tables.shrink_to_fit();
}

IRowProc::IRowProc(std::shared_ptr<util::ILogger> logger) : logger_(std::move(logger)) { Expects(logger_ != nullptr); }

// Doubles each apostrophe, so O'Neil becomes O''Neil. A null text comes back as null and does not
// turn into an empty one.
_bstr_t escapeSingleQuotes(const _bstr_t& text)
{
    if (!text)
        return text;
    try {
        return util::replaceCharWithText(text, L'\'', L"''");
    } catch (const std::bad_alloc&) {
        // Turns std::bad_alloc into the exception type of this code base; other exceptions pass
        // through unchanged.
        throw util::LowMemoryException("Out of memory in TableImpl.escapeSingleQuotes");
    }
}

_bstr_t toUpperCopy(const _bstr_t& text) { return util::toUpperBstr(text); }

} // namespace zl::abap::table
