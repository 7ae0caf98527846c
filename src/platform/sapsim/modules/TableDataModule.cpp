// /CORVA/RFC_GET_TABLE_DATA2 and /CORVA/RFC_GET_TABLE_DATA: one batch of the
// rows of a dictionary table, in key order, as raw bytes in the system's
// layout. The behaviour (row order, LAST_ROW, batch limits, key selections,
// column subsets, the "C" question and the RCODEs) is described in README.md.
#include "RcodeAnswer.h"
#include "sapsim/Authority.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/SelectOptions.h"
#include "sapsim/SortKey.h"
#include "sapsim/WhereClause.h"
#include "win/Unicode.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <variant>

namespace zl::platform::sapsim {

namespace {

// Serves a table read as a chain of checks followed by one ordered scan. The request is read
// first, then the delivered fields and their byte layout are settled, and the first check that
// fails sets the RCODE and ends the call. The scan narrows the key range, filters the rows, passes
// over those up to LAST_ROW and encodes the rest into the result table whose row class fits. The
// key of the last delivered row goes back in LAST_ROW, so a caller reads a long table by repeating
// the call with it.
constexpr std::array<unsigned, 18> kRowClasses = {32,   64,   128,  256,  330,  384,   512,   768,   1024,
                                                  1536, 2048, 3072, 4096, 6144, 8000, 16384, 32768, 65000};
constexpr unsigned kLastRowKeyChars = 2048;
constexpr unsigned kWhereLineChars = 1024;
constexpr unsigned kSelectionValueChars = 120;

// These numbers reach the caller unchanged in RCODE. kNotReadable covers two cases, an unknown
// column and a row too long for the largest class, which differ in the text alone.
enum Rcode : int {
    kOk = 0,
    kUnknownTable = 3,
    kNotReadable = 10,
    kNoTableAuthority = 14,
    kNotTransparent = 16,
    kNoRfcAuthority = 20,
    kNoRfcTableAuthority = 21,
    kUnsupportedType = 30,
    kInvalidWhere = 40,
};

// Row class 256 has two result tables, SYS1_256 for the rows of a read and SYS256, the name given
// to the "C" question.
std::wstring lineTableName(unsigned rowClass) { return L"SYS1_" + std::to_wstring(rowClass); }
std::wstring emptyTableName(unsigned rowClass) { return L"SYS" + std::to_wstring(rowClass); }

// Returns the smallest class that holds the row, which depends on kRowClasses being in ascending
// order. A row of 257 bytes goes to class 330; one of 65001 bytes has no class.
std::optional<unsigned> rowClassOf(unsigned rowLength)
{
    for (const unsigned c : kRowClasses)
        if (rowLength <= c)
            return c;
    return std::nullopt;
}

struct Request {
    std::wstring table;
    wchar_t callFlag = L' ';
    std::vector<std::wstring> columns; // FLDS
    std::vector<std::wstring> keyPrefixes; // TABK
};

// Of a selection row, SELNAME and LOW alone count; SIGN, OPTION and HIGH are not read. Where
// columns are not allowed, FLDS rows are passed over without an error and the full row is
// delivered.
Request readRequest(const CallContext& call, bool columnsAllowed)
{
    Request r;
    r.table = call.data.scalars().getTrimmed(L"TABLE_NAME");
    const std::wstring flag = call.data.importText(L"CALL_FLAG");
    r.callFlag = flag.empty() ? L' ' : flag[0];
    const Table& selections = call.data.table(L"KEY_SELECTION_TAB");
    for (std::size_t i = 0; i < selections.rowCount(); ++i) {
        const Record& row = selections.row(i);
        const std::wstring name = row.getTrimmed(L"SELNAME");
        if (name == L"TABK")
            r.keyPrefixes.push_back(row.getTrimmed(L"LOW"));
        else if (name == L"FLDS" && columnsAllowed)
            r.columns.push_back(row.getTrimmed(L"LOW"));
    }
    return r;
}

// The delivered fields: all, or the key fields plus the requested columns in
// dictionary order, or the name of a column the table lacks.
std::variant<TableDefinition, std::wstring> deliveredFields(const TableDefinition& table,
                                                            const std::vector<std::wstring>& columns)
{
    if (columns.empty())
        return table;
    for (const auto& c : columns)
        if (!table.fieldIndex(c))
            return c;
    TableDefinition subset{table.name, table.clientDependent, {}, table.tabclass};
    // Walking the table and not the request keeps dictionary order and makes a column requested
    // twice appear once. With key fields MANDT and KUNNR, a request for NAME1 delivers all three.
    for (const auto& f : table.fields)
        if (f.key || std::find(columns.begin(), columns.end(), f.name) != columns.end())
            subset.fields.push_back(f);
    return subset;
}

void fillMetadata(CallContext& call, const TableDefinition& delivered, const TableLayout& layout)
{
    Record& header = call.data.table(L"SYS_HDRTAB").appendRow();
    header.setText(L"TABNAME", delivered.name);
    header.setText(L"CLIDEP", delivered.clientDependent ? L"X" : L" ");
    header.setText(L"TABCLASS", delivered.tabclass);
    header.setInt(L"TABLEN", layout.rowLength);
    Table& fields = call.data.table(L"SYS_NAMTAB");
    const std::wstring sysid = utf8ToWide(call.system.sysId);
    // Positions, offsets and lengths describe the delivered row. With a column subset they are
    // counted within the subset and differ from those of the full table, so a caller must cut the
    // LINE bytes by these values.
    for (std::size_t i = 0; i < delivered.fields.size(); ++i) {
        const DictField& f = delivered.fields[i];
        const FieldDescription& placed = layout.type->fields()[i];
        Record& row = fields.appendRow();
        row.setText(L"TABNAME", delivered.name);
        row.setText(L"FIELDNAME", f.name);
        row.setText(L"SYSID", sysid);
        row.setInt(L"POSITION", static_cast<std::int64_t>(i + 1));
        row.setInt(L"FOFFSET", placed.offset(layout.unicode));
        row.setInt(L"INTLEN", placed.length(layout.unicode));
        row.setInt(L"DECIMALS", f.decimals);
        row.setText(L"INTTYPE", std::wstring(1, f.inttype));
        row.setText(L"DATATYPE", f.datatype.empty() ? defaultDatatype(f.inttype) : f.datatype);
        row.setText(L"ROLLNAME", f.rollname);
        row.setText(L"KEYFLAG", f.key ? L"X" : L" ");
        row.setInt(L"LENG", f.leng);
        row.setInt(L"OUTPUTLEN", f.leng);
    }
}

// The add-on's own checks before it reads: S_RFC for the module by name
// (a user allowed the function group only is refused here), then reading
// tables remotely (S_TABU_RFC).
int rfcAuthorityCode(const CallContext& call)
{
    const std::string module = wideToUtf8(call.data.description().name());
    if (!authorityCheck(call, "S_RFC", {{"RFC_TYPE", "FUNC"}, {"RFC_NAME", module}, {"ACTVT", "16"}}))
        return kNoRfcAuthority;
    if (!authorityCheck(call, "S_TABU_RFC", {{"ACTVT", "03"}}))
        return kNoRfcTableAuthority;
    return kOk;
}

// Types g and y are strings of variable length, which have no fixed place in a fixed-length row.
// The check looks at the delivered fields alone, so a table with a string column can still be read
// by requesting other columns.
std::optional<std::wstring> unsupportedField(const TableDefinition& delivered)
{
    for (const auto& f : delivered.fields)
        if (f.inttype == L'g' || f.inttype == L'y')
            return f.name;
    return std::nullopt;
}

std::vector<std::wstring> whereLines(CallContext& call)
{
    const Table& lines = call.data.table(L"WHERE_CLAUSE_TAB");
    std::vector<std::wstring> out;
    for (std::size_t i = 0; i < lines.rowCount(); ++i)
        out.push_back(lines.row(i).getTrimmed(L"LINE"));
    return out;
}

// Where a scan starts and ends: the client and the fields the WHERE lines
// fix with EQ, then the bounds of the next key field; a single generic key
// over character-like key fields narrows it further.
struct KeyRange {
    // The lowest key the scan has to visit. The range may be wider than the selection, because
    // readBatch still tests each row it visits.
    std::string from;
    // Prefixes: rows whose key begins above one of them are past the range.
    std::vector<std::string> through;

    // The key is cut to the prefix's length before comparing, so longer keys under the prefix stay
    // inside: with "100B", key "100B7" is in range and "100C" is past. One exceeded prefix is
    // enough, so the tightest one ends the scan.
    bool past(std::string_view key) const
    {
        return std::any_of(through.begin(), through.end(),
                           [&](const std::string& t) { return compareSortKeys(key.substr(0, t.size()), t) > 0; });
    }
};

// Walks the key fields from the left, since a sorted key can be narrowed only as far as its
// leading fields are fixed. For client "100", a field equal to "X1" and a next field from "B0" to
// "C9", the range runs from "100X1B0" through the prefix "100X1C9". A missing bound leaves that
// side at the prefix so far, and a key field without any condition ends the walk.
KeyRange whereRange(const TableDefinition& table, const std::string& clientKey, const WhereClause& where)
{
    const auto bounds = where.bounds();
    KeyRange range;
    std::string prefix = clientKey;
    for (std::size_t i = table.clientDependent ? 1 : 0; i < table.fields.size() && table.fields[i].key; ++i) {
        const DictField& f = table.fields[i];
        const auto b = bounds.find(i);
        if (b == bounds.end())
            break;
        // A value is used only if its key fills the whole field; a shorter or longer one would
        // shift the fields joined after it. Leaving it out merely widens the range.
        const auto fits = [&](const std::optional<std::string>& key) { return key && hasFieldWidth(f, *key); };
        if (fits(b->second.equal)) {
            prefix += *b->second.equal;
            continue;
        }
        range.from = prefix + (fits(b->second.lower) ? *b->second.lower : std::string());
        range.through.push_back(prefix + (fits(b->second.upper) ? *b->second.upper : std::string()));
        return range;
    }
    range.from = prefix;
    range.through.push_back(prefix);
    return range;
}

KeyRange keyRangeOf(const TableDefinition& table, const std::string& clientKey, const WhereClause& where,
                    const std::vector<std::string>& genericKeys)
{
    KeyRange range = whereRange(table, clientKey, where);
    // A generic key is plain text, and it equals the stored key only where the key fields are
    // stored as characters. For other key types the range stays wide and readBatch filters by
    // genericKey.
    const bool charKeys = std::all_of(table.fields.begin(), table.fields.end(), [](const DictField& f) {
        return !f.key || f.inttype == L'C' || f.inttype == L'N' || f.inttype == L'D' || f.inttype == L'T';
    });
    // Over character-like key fields the stored key after the client is the generic key itself.
    if (charKeys && genericKeys.size() == 1) {
        // The scan starts at the later of the two starts, and the extra end prefix can only
        // shorten it. This works for a single generic key: with "A" and "M", the end set by "A"
        // would stop the scan before "M" is reached.
        const std::string start = clientKey + genericKeys.front();
        if (start > range.from)
            range.from = start;
        range.through.push_back(start);
    }
    return range;
}

// The key fields after the client as one padded character string (TABK).
std::string genericKey(const TableDefinition& table, const std::vector<std::string_view>& values)
{
    std::string key;
    for (std::size_t i = table.clientDependent ? 1 : 0; i < table.fields.size() && table.fields[i].key; ++i) {
        const DictField& f = table.fields[i];
        const std::string text(i < values.size() ? values[i] : std::string_view());
        // A numeric key field is written as character text of its length and not in its sortable
        // form, so that a TABK value can match its readable digits. A value absent from the stored
        // row counts as empty, which keeps the later fields in place.
        key += isNumericInttype(f.inttype) ? sortKeyOf({f.name, false, L'C', L"CHAR", f.leng, 0, {}}, text)
                                           : sortKeyOf(f, text);
    }
    return key;
}

std::int64_t batchLimit(const CallContext& call)
{
    const std::wstring digits = call.data.scalars().getTrimmed(L"BATCH_SIZE");
    std::int64_t batch = 0;
    // Characters other than digits are passed over. The value is capped at INT32_MAX in every
    // step, so the 64-bit product cannot overflow: "0000000500" gives 500 and "9999999999" gives
    // 2147483647. Zero or an empty BATCH_SIZE means no limit.
    for (const wchar_t c : digits)
        batch = c >= L'0' && c <= L'9' ? std::min<std::int64_t>(batch * 10 + (c - L'0'), INT32_MAX) : batch;
    std::int64_t limit = batch > 0 ? batch : INT64_MAX;
    // One variant of each module does not declare MAX_ROWS, so the description is asked before the
    // value is. The smaller limit wins: a batch of 500 with MAX_ROWS 100 ends after 100 rows.
    if (call.data.description().parameterIndex(L"MAX_ROWS") && call.data.supplied(L"MAX_ROWS")) {
        const std::int64_t maxRows = call.data.importInt(L"MAX_ROWS");
        if (maxRows > 0) // as UP TO 0 ROWS: no limit
            limit = std::min(limit, maxRows);
    }
    return limit;
}

// Gives the key to continue after, or nothing when the read starts from the beginning. That is so
// for call flags F and G, for a LAST_ROW left out or with an empty key, and for one that names
// another table, whose key would mean nothing here.
std::optional<std::string> lastRowKey(CallContext& call, const Request& request)
{
    if (request.callFlag == L'F' || request.callFlag == L'G' || !call.data.supplied(L"LAST_ROW"))
        return std::nullopt;
    const Record& last = call.data.structure(L"LAST_ROW");
    if (last.getTrimmed(L"TABNAME") != request.table)
        return std::nullopt;
    const std::string key = wideToUtf8(last.getTrimmed(L"ROWKEY"));
    if (key.empty())
        return std::nullopt;
    return key;
}

// What one scan reports back: the skipped rows are those that met the whole selection but lie at
// or before LAST_ROW.
struct Batch {
    std::int64_t rows = 0;
    std::int64_t skipped = 0;
    std::string lastKey; // stored key of the last delivered row
};

// Appends the batch's rows in the delivered layout to `out`.
Batch readBatch(CallContext& call, const Request& request, const TableDefinition& table, const TableLayout& layout,
                const WhereClause& where, Table& out)
{
    // Delivered fields within the stored row.
    std::vector<std::size_t> sourceIndex;
    // The delivered fields may be a subset, so their places in the stored row are looked up by
    // name. Each name is found, because the delivered fields were taken from this same table.
    for (const auto& f : layout.type->fields())
        sourceIndex.push_back(*table.fieldIndex(f.name));
    std::string clientKey;
    // The key of a client-dependent table begins with the client. Taking it from the logon bounds
    // the scan to that client's rows; for other tables it stays empty and sets no bound.
    if (table.clientDependent)
        clientKey = sortKeyOf(table.fields[0], call.logon.client);
    std::vector<std::string> prefixes;
    for (const auto& p : request.keyPrefixes)
        prefixes.push_back(wideToUtf8(p));

    const KeyRange range = keyRangeOf(table, clientKey, where, prefixes);
    const std::optional<std::string> lastKey = lastRowKey(call, request);
    const std::int64_t limit = batchLimit(call);
    Batch batch;
    std::vector<std::wstring> values(sourceIndex.size());
    // Returning true moves on to the next row and false ends the scan. The range test comes first
    // because it needs the key alone, before the row's values are split.
    call.image.scanRows(request.table, range.from, [&](std::string_view key, std::string_view joined) {
        if (range.past(key))
            return false;
        const auto fields = splitValueViews(joined);
        if (!prefixes.empty()) {
            const std::string generic = genericKey(table, fields);
            if (std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return generic.starts_with(p); }))
                return true;
        }
        if (!where.matches(fields))
            return true;
        // This test comes after the key selection and the WHERE clause, so that skipped counts
        // selected rows only. The row equal to LAST_ROW is skipped too: after a batch that ended
        // at key 2, the next one begins at key 3.
        if (lastKey && compareSortKeys(key, *lastKey) <= 0) {
            ++batch.skipped;
            return true;
        }
        for (std::size_t i = 0; i < sourceIndex.size(); ++i)
            values[i] = sourceIndex[i] < fields.size() ? utf8ToWide(fields[sourceIndex[i]]) : std::wstring();
        out.appendRow().setBytes(L"LINE", encodeRow(layout, values));
        batch.lastKey = key;
        // The limit is tested after the row is added, which suits a limit that is always at least
        // 1. The scan stops on the row that fills the batch, and its key is already kept for
        // LAST_ROW.
        return ++batch.rows < limit;
    });
    return batch;
}

void readTableData(CallContext& call, bool columnsAllowed)
{
    const Request request = readRequest(call, columnsAllowed);
    const auto definition = call.image.tableDefinition(request.table);
    if (!definition)
        return answer(call, kUnknownTable, L"Table " + request.table + L" does not exist");
    auto chosen = deliveredFields(*definition, request.columns);
    if (const auto* unknown = std::get_if<std::wstring>(&chosen)) {
        // An unknown column is answered with the metadata of the full table, so the caller can see
        // which fields exist.
        fillMetadata(call, *definition, tableLayout(*definition, call.system.encoding()));
        return answer(call, kNotReadable, L"Field " + *unknown + L" is not a field of " + request.table);
    }
    const TableDefinition delivered = std::get<TableDefinition>(std::move(chosen));
    const TableLayout layout = tableLayout(delivered, call.system.encoding());
    // The metadata is filled before the checks below, so their refusals still carry the header and
    // field list.
    fillMetadata(call, delivered, layout);

    if (const int code = rfcAuthorityCode(call); code != kOk)
        return answer(call, code, L"No RFC authorization for reading tables");
    if (delivered.tabclass != L"TRANSP")
        return answer(call, kNotTransparent, L"Table " + request.table + L" is a " + delivered.tabclass +
                                                 L" table; only transparent tables are read");
    if (!mayReadTable(call, request.table))
        return answer(call, kNoTableAuthority, L"No authorization to read table " + request.table);
    if (const auto field = unsupportedField(delivered))
        return answer(call, kUnsupportedType, L"Field " + *field + L" has a data type that cannot be delivered");
    const auto rowClass = rowClassOf(layout.rowLength);
    if (!rowClass)
        return answer(call, kNotReadable, L"Rows of " + request.table + L" are longer than 65000 bytes");
    // The "C" question ends here with the metadata and the name of the fitting table; the WHERE
    // lines are not parsed and no row is read.
    if (request.callFlag == L'C') {
        call.data.setExport(L"RTAB_NAME", emptyTableName(*rowClass));
        return answer(call, kOk, L"");
    }

    std::optional<WhereClause> where;
    // The clause is parsed against the full definition and not the delivered one, so it may test
    // columns that are not delivered. Its field indexes are those of the stored row, which
    // whereRange and the row filter rely on.
    try {
        where = WhereClause::parse(whereLines(call), *definition);
    } catch (const WhereSyntaxError& e) {
        return answer(call, kInvalidWhere, L"Invalid WHERE clause: " + utf8ToWide(e.what()));
    }

    const Batch batch = readBatch(call, request, *definition, layout, *where, call.data.table(lineTableName(*rowClass)));
    // After a read, RTAB_NAME holds the bare class number, "256", while the rows are in SYS1_256.
    call.data.setExport(L"RTAB_NAME", std::to_wstring(*rowClass));
    call.data.setExportInt(L"SKIPPED_ROWS", batch.skipped);
    // An empty batch leaves LAST_ROW as the caller sent it, so the position reached so far is not
    // lost.
    if (batch.rows > 0) {
        Record& last = call.data.structure(L"LAST_ROW");
        last.setText(L"TABNAME", request.table);
        last.setText(L"ROWKEY", utf8ToWide(batch.lastKey));
    }
    answer(call, kOk, L"");
}

TypeRef textLineType(const wchar_t* name, unsigned chars)
{
    return std::make_shared<const TypeDescription>(name, std::vector<FieldSpec>{{L"LINE", RfcType::Char, chars}});
}

TypeRef selectionType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/TABLE_DATA_SELECTION", std::vector<FieldSpec>{{L"SELNAME", RfcType::Char, 30},
                                                               {L"KIND", RfcType::Char, 1},
                                                               {L"SIGN", RfcType::Char, 1},
                                                               {L"OPTION", RfcType::Char, 2},
                                                               {L"LOW", RfcType::Char, kSelectionValueChars},
                                                               {L"HIGH", RfcType::Char, kSelectionValueChars}});
}

TypeRef headerType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/TABLE_DATA_HEADER", std::vector<FieldSpec>{{L"TABNAME", RfcType::Char, 30},
                                                            {L"CLIDEP", RfcType::Char, 1},
                                                            {L"TABCLASS", RfcType::Char, 8},
                                                            {L"TABLEN", RfcType::Int}});
}

TypeRef namtabType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/TABLE_DATA_NAMTAB", std::vector<FieldSpec>{{L"TABNAME", RfcType::Char, 30},
                                                            {L"FIELDNAME", RfcType::Char, 30},
                                                            {L"SYSID", RfcType::Char, 8},
                                                            {L"POSITION", RfcType::Int},
                                                            {L"FOFFSET", RfcType::Int},
                                                            {L"INTLEN", RfcType::Int},
                                                            {L"DECIMALS", RfcType::Int},
                                                            {L"INTTYPE", RfcType::Char, 1},
                                                            {L"DATATYPE", RfcType::Char, 4},
                                                            {L"FIELDTEXT", RfcType::Char, 60},
                                                            {L"ROLLNAME", RfcType::Char, 30},
                                                            {L"KEYFLAG", RfcType::Char, 1},
                                                            {L"CONVEXIT", RfcType::Char, 5},
                                                            {L"LENG", RfcType::Int},
                                                            {L"OUTPUTLEN", RfcType::Int}});
}

TypeRef lastRowType()
{
    return std::make_shared<const TypeDescription>(
        L"/CORVA/TABLE_DATA_LAST_ROW",
        std::vector<FieldSpec>{{L"TABNAME", RfcType::Char, 30}, {L"ROWKEY", RfcType::Char, kLastRowKeyChars}});
}

// The row types are static, so the descriptions of both modules and both variants share them.
FunctionRef describe(const wchar_t* name, bool withMaxRows)
{
    static const TypeRef selection = selectionType(), header = headerType(), namtab = namtabType(),
                         lastRow = lastRowType(), where = textLineType(L"/CORVA/TABLE_DATA_WHERE", kWhereLineChars);
    std::vector<ParameterSpec> parameters{
        {L"TABLE_NAME", Direction::Import, FieldSpec{L"", RfcType::Char, 30}},
        {L"DEBUG_MODE", Direction::Import, FieldSpec{L"", RfcType::Char, 1}, true},
        {L"BATCH_SIZE", Direction::Import, FieldSpec{L"", RfcType::Num, 10}, true},
        {L"CALL_FLAG", Direction::Import, FieldSpec{L"", RfcType::Char, 1}, true},
        {L"LAST_ROW", Direction::Changing, lastRow, true},
        {L"RCODE", Direction::Export, FieldSpec{L"", RfcType::Int}},
        {L"RCODE_TEXT", Direction::Export, FieldSpec{L"", RfcType::Char, 73}},
        {L"RTAB_NAME", Direction::Export, FieldSpec{L"", RfcType::Char, 30}},
        {L"SKIPPED_ROWS", Direction::Export, FieldSpec{L"", RfcType::Int}},
        {L"WHERE_CLAUSE_TAB", Direction::Tables, where},
        {L"KEY_SELECTION_TAB", Direction::Tables, selection},
        {L"SYS_HDRTAB", Direction::Tables, header},
        {L"SYS_NAMTAB", Direction::Tables, namtab},
    };
    // Index 3 puts MAX_ROWS between BATCH_SIZE and CALL_FLAG; adding a parameter ahead of these
    // would move it.
    if (withMaxRows)
        parameters.insert(parameters.begin() + 3, {L"MAX_ROWS", Direction::Import, FieldSpec{L"", RfcType::Int}, true});
    static const std::map<unsigned, TypeRef> lineTypes = [] {
        std::map<unsigned, TypeRef> types;
        for (const unsigned rowClass : kRowClasses)
            types[rowClass] = std::make_shared<const TypeDescription>(
                L"/CORVA/TABLE_DATA_LINE" + std::to_wstring(rowClass),
                std::vector<FieldSpec>{{L"LINE", RfcType::Byte, rowClass}});
        return types;
    }();
    // Each row class adds two table parameters of the same row type, so the 18 classes give 36.
    // The names must come from the same two functions the handler uses, or it would look for a
    // table that is not declared.
    for (const auto& [rowClass, type] : lineTypes) {
        parameters.push_back({lineTableName(rowClass), Direction::Tables, type, true});
        parameters.push_back({emptyTableName(rowClass), Direction::Tables, type, true});
    }
    return std::make_shared<const FunctionDescription>(name, parameters);
}

// Both variants run the same handler, which finds out from the call's description whether MAX_ROWS
// exists.
void registerTableDataModule(ModuleRegistry& registry, const wchar_t* name, bool columnsAllowed)
{
    const ModuleHandler handler = [columnsAllowed](CallContext& call) { readTableData(call, columnsAllowed); };
    registry.add({describe(name, true), handler, true, "", L"WHERE_CLAUSE_TAB"});
    registry.add({describe(name, false), handler, true, "no_max_rows", L"WHERE_CLAUSE_TAB"});
}

} // namespace

void registerModuleTableData(ModuleRegistry& registry)
{
    // The flag is the one difference in behaviour between the two modules: the first honours FLDS
    // column requests, the second delivers full rows.
    registerTableDataModule(registry, L"/CORVA/RFC_GET_TABLE_DATA2", true);
    registerTableDataModule(registry, L"/CORVA/RFC_GET_TABLE_DATA", false);
}

} // namespace zl::platform::sapsim
