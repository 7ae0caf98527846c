// /CORVA/RFC_GET_ST03_DATA: the workload statistics of one period (PERIODTYPE,
// STARTDATE; HOSTID "TOTAL", the only host total kept) from the image's ST03
// store tables. RCODE 2 when the period has no statistics. The default variant
// declares SELECTION_TAB and RFC_SERVER_STATISTIC; "without_selection" lacks
// both, as older add-on releases do. A user without S_TOOLS_EX (AUTH
// S_TOOLS_EX_A) raises NO_AUTHORITY.
//
// SELECTION_TAB rows name what the statistics leave out, per object type:
// SELNAME is an object type (TCOD, PROG, FUNC, WAPA, ...; "ALL" for every
// type), OPTION, LOW and HIGH a select-option on the object's name. The add-on
// reads every row as an exclusion, whatever its SIGN: a name that any row of
// its type matches is not delivered. CP and NP ignore letter case, as ABAP's
// pattern comparison does.
#include "sapsim/Authority.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/SelectOptions.h"
#include "win/Unicode.h"

#include <cwctype>
#include <map>

namespace zl::platform::sapsim {

namespace {

constexpr std::size_t kTypeLetterAt = 72;

std::wstring trimmedRight(std::wstring text)
{
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

// The object an ST03 entry id names: the task-type letter after the 72
// characters of the name area gives the type; a transaction code fills the
// first 20 characters, a program the first 40.
std::pair<std::wstring, std::wstring> entryObject(const std::wstring& entryId)
{
    static const std::map<wchar_t, std::wstring> types{{L'T', L"TCOD"}, {L'R', L"PROG"}, {L'F', L"FUNC"},
                                                       {L'W', L"WAPA"}, {L'Y', L"WDYN"}, {L'S', L"SPRX"},
                                                       {L'C', L"CLAS"}, {L'B', L"BKGJ"}, {L'O', L"IWSV"},
                                                       {L'G', L"G4BA"}};
    const wchar_t letter = entryId.size() > kTypeLetterAt ? entryId[kTypeLetterAt] : L' ';
    const auto type = types.find(letter);
    const std::size_t nameLength = letter == L'T' ? 20 : letter == L'R' ? 40 : kTypeLetterAt;
    return {type == types.end() ? L"OTHR" : type->second, trimmedRight(entryId.substr(0, nameLength))};
}

std::wstring upperCased(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

class TypeExclusions {
public:
    explicit TypeExclusions(const Table* selections) : selections_(selections) {}

    bool excludes(const std::wstring& type, const std::wstring& name) const
    {
        if (!selections_)
            return false;
        for (std::size_t i = 0; i < selections_->rowCount(); ++i) {
            const Record& row = selections_->row(i);
            const std::wstring selname = row.getTrimmed(L"SELNAME");
            if (selname != type && selname != L"ALL")
                continue;
            const std::wstring sign = row.getTrimmed(L"SIGN");
            if (sign != L"I" && sign != L"E")
                throw RfcFailure::abapException(L"INVALID_SELECTION", L"unknown selection sign " + sign);
            if (rowMatches(row, name))
                return true;
        }
        return false;
    }

private:
    static bool rowMatches(const Record& row, const std::wstring& name)
    {
        const std::wstring option = row.getTrimmed(L"OPTION");
        const bool pattern = option == L"CP" || option == L"NP";
        SelectOptions single;
        single.add(L"NAME", {L"I", option, pattern ? upperCased(row.getTrimmed(L"LOW")) : row.getTrimmed(L"LOW"),
                             row.getTrimmed(L"HIGH")});
        try {
            return single.matches(nameOnly(), {wideToUtf8(pattern ? upperCased(name) : name)});
        } catch (const RfcFailure& failure) {
            throw RfcFailure::abapException(L"INVALID_SELECTION", failure.message());
        }
    }

    static const TableDefinition& nameOnly()
    {
        static const TableDefinition definition{L"ST03_OBJECT", false, {{L"NAME", false, L'C', L"CHAR", 72}}};
        return definition;
    }

    const Table* selections_;
};

// The object of a stored row: its first field after the key is the entry id,
// or the function module of an RFC row.
std::pair<std::wstring, std::wstring> objectOf(const std::wstring& resultTable, const std::vector<std::string>& row)
{
    const std::wstring first = row.size() > kSt03StoreKeyFields ? utf8ToWide(row[kSt03StoreKeyFields]) : L"";
    if (resultTable == L"RFC_SERVER_STATISTIC")
        return {L"FUNC", trimmedRight(first)};
    return entryObject(first);
}

void st03Data(CallContext& call, bool declaresOptional)
{
    if (!authorityCheck(call, "S_TOOLS_EX", {{"AUTH", "S_TOOLS_EX_A"}}))
        throw RfcFailure::abapException(L"NO_AUTHORITY", L"No authorization to read workload statistics");
    const Record& imports = call.data.scalars();
    const std::string periodType = wideToUtf8(imports.getTrimmed(L"PERIODTYPE"));
    const std::string startDate = wideToUtf8(imports.getTrimmed(L"STARTDATE"));
    const bool totals = imports.getTrimmed(L"HOSTID") == L"TOTAL";
    const TypeExclusions exclusions(declaresOptional ? &call.data.table(L"SELECTION_TAB") : nullptr);

    bool delivered = false;
    for (const auto& resultTable : st03ResultTables()) {
        if (!declaresOptional && resultTable == L"RFC_SERVER_STATISTIC")
            continue;
        const TableDefinition store = st03StoreTable(resultTable);
        if (!totals || !call.image.tableDefinition(store.name))
            continue;
        Table& out = call.data.table(resultTable);
        const auto& fields = out.rowType()->fields();
        call.image.forEachRowWithKey(store.name, {periodType, startDate}, [&](const std::vector<std::string>& row) {
            delivered = true;
            const auto [type, name] = objectOf(resultTable, row);
            if (exclusions.excludes(type, name))
                return true;
            Record& record = out.appendRow();
            for (std::size_t i = 0; i < fields.size() && i + kSt03StoreKeyFields < row.size(); ++i)
                record.setText(i, utf8ToWide(row[i + kSt03StoreKeyFields]));
            return true;
        });
    }
    call.data.setExportInt(L"RCODE", delivered ? 0 : 2);
}

FunctionRef describe(bool declaresOptional)
{
    std::vector<ParameterSpec> parameters{
        {L"PERIODTYPE", Direction::Import, FieldSpec{L"", RfcType::Char, 1}},
        {L"HOSTID", Direction::Import, FieldSpec{L"", RfcType::Char, 32}},
        {L"STARTDATE", Direction::Import, FieldSpec{L"", RfcType::Char, 8}},
        {L"RCODE", Direction::Export, FieldSpec{L"", RfcType::Int}},
    };
    if (declaresOptional)
        parameters.push_back({L"SELECTION_TAB", Direction::Tables, selectionRowType(), true});
    for (const auto& table : st03ResultTables()) {
        if (!declaresOptional && table == L"RFC_SERVER_STATISTIC")
            continue;
        TableDefinition rowType = st03StoreTable(table);
        rowType.name = L"/CORVA/S_ST03_" + table.substr(0, table.find(L'_'));
        rowType.fields.erase(rowType.fields.begin(), rowType.fields.begin() + kSt03StoreKeyFields);
        parameters.push_back({table, Direction::Tables, rowType.typeDescription(), table == L"RFC_SERVER_STATISTIC"});
    }
    return std::make_shared<const FunctionDescription>(L"/CORVA/RFC_GET_ST03_DATA", parameters);
}

} // namespace

void registerModuleSt03Data(ModuleRegistry& registry)
{
    registry.add({describe(true), [](CallContext& call) { st03Data(call, true); }, true});
    registry.add({describe(false), [](CallContext& call) { st03Data(call, false); }, true, "without_selection"});
}

} // namespace zl::platform::sapsim
