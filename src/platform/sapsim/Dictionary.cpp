/*
 * Describes tables as lists of dictionary fields and turns their rows into bytes and back. A
 * TableDefinition becomes a shared type description, tableLayout adds the system's encoding and
 * row length, and encodeRow and decodeRow then walk the described fields and leave each single
 * field to the field codec. Values travel as texts in field order, so position and not name ties a
 * value to its field. The standard tables are built afresh from functions on request; the only
 * lasting state is the mutex-guarded map of type descriptions.
 */
#include "sapsim/Dictionary.h"

#include "sapsim/RfcFailure.h"
#include "win/Unicode.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace zl::platform::sapsim {

// Letters are case-sensitive. The limits in fieldProblem and the names in defaultDatatype cover
// the same fifteen letters, so a new type needs an entry in all three places.
RfcType rfcTypeOf(wchar_t inttype)
{
    switch (inttype) {
    case L'C': return RfcType::Char;
    case L'N': return RfcType::Num;
    case L'D': return RfcType::Date;
    case L'T': return RfcType::Time;
    case L'I': return RfcType::Int;
    case L'b': return RfcType::Int1;
    case L's': return RfcType::Int2;
    case L'8': return RfcType::Int8;
    case L'P': return RfcType::Bcd;
    case L'F': return RfcType::Float;
    case L'X': return RfcType::Byte;
    case L'a': return RfcType::DecF16;
    case L'e': return RfcType::DecF34;
    case L'g': return RfcType::String;
    case L'y': return RfcType::XString;
    default: throw std::invalid_argument("unknown ABAP type letter");
    }
}

// Reports the first problem found, in the order name, length, decimals, unknown letter. It returns
// text instead of throwing, so a caller can check a definition before fieldSpecOf, which throws
// for an unknown letter.
std::optional<std::string> fieldProblem(const DictField& field)
{
    const std::string name = wideToUtf8(field.name);
    if (field.name.empty() || field.name.size() > 30)
        return "field name '" + name + "' must have 1 to 30 characters";
    struct Limits {
        wchar_t inttype;
        unsigned minLeng, maxLeng, maxDecimals;
    };
    // Lengths as the dictionary accepts them (digits for numbers, bytes for RAW; 0 for strings: unbounded).
    static constexpr Limits limits[] = {
        {L'C', 1, 30000, 0}, {L'N', 1, 255, 0}, {L'D', 8, 8, 0},   {L'T', 6, 6, 0},    {L'I', 1, 10, 0},
        {L'b', 1, 3, 0},     {L's', 1, 5, 0},   {L'8', 1, 19, 0},  {L'P', 1, 31, 14},  {L'F', 1, 16, 16},
        {L'X', 1, 32000, 0}, {L'a', 16, 16, 15}, {L'e', 34, 34, 33}, {L'g', 0, 0, 0},   {L'y', 0, 0, 0},
    };
    for (const auto& l : limits) {
        if (l.inttype != field.inttype)
            continue;
        if (field.leng < l.minLeng || field.leng > l.maxLeng)
            return "field " + name + " of type " + wideToUtf8(std::wstring(1, field.inttype)) + " needs a length of " +
                   std::to_string(l.minLeng) + " to " + std::to_string(l.maxLeng) + ", not " +
                   std::to_string(field.leng);
        // Decimals are bound by the type and also by the field's own length. A P field of length 3
        // with 5 decimals passes the type's limit of 14 but fails here, and the message names the
        // smaller bound, 3.
        if (field.decimals > l.maxDecimals || (field.decimals > 0 && field.decimals > field.leng))
            return "field " + name + " may have at most " +
                   std::to_string(std::min<unsigned>(l.maxDecimals, field.leng)) + " decimals, not " +
                   std::to_string(field.decimals);
        // Each letter has one entry in the table, so the first match settles the answer.
        return std::nullopt;
    }
    return "field " + name + " has an unknown ABAP type letter";
}

std::wstring defaultDatatype(wchar_t inttype)
{
    switch (inttype) {
    case L'C': return L"CHAR";
    case L'N': return L"NUMC";
    case L'D': return L"DATS";
    case L'T': return L"TIMS";
    case L'I': return L"INT4";
    case L'b': return L"INT1";
    case L's': return L"INT2";
    case L'8': return L"INT8";
    case L'P': return L"DEC";
    case L'F': return L"FLTP";
    case L'X': return L"RAW";
    case L'a': return L"D16D";
    case L'e': return L"D34D";
    case L'g': return L"STRG";
    case L'y': return L"RSTR";
    default: throw std::invalid_argument("unknown ABAP type letter");
    }
}

// Only packed fields change their length here. The others hand on the dictionary length, for INT4
// the 10 digits, so code that needs byte sizes must ask the type description and not the spec.
FieldSpec fieldSpecOf(const DictField& field)
{
    // Two digits share a byte and the sign takes the last half byte: 15 digits need 15 / 2 + 1 = 8
    // bytes, and 16 digits need 9, which leaves room for a seventeenth.
    const RfcType type = rfcTypeOf(field.inttype);
    // A packed field of n digits takes n / 2 + 1 bytes.
    const unsigned length = type == RfcType::Bcd ? field.leng / 2 + 1 : field.leng;
    return {field.name, type, length, field.decimals};
}

// Compares exactly, including case, and gives the first match if a name occurs twice.
std::optional<std::size_t> TableDefinition::fieldIndex(std::wstring_view field) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == field)
            return i;
    return std::nullopt;
}

// Builds the specs and a signature outside the lock, then looks the signature up. An unknown type
// letter therefore throws before the shared map is touched.
TypeRef TableDefinition::typeDescription() const
{
    std::vector<FieldSpec> specs;
    // The signature holds what the type description is built from: table name, field names, type
    // letters, lengths and decimals. Key flags, datatype, rollname and table class are left out,
    // so definitions that differ only in these share one description. Anything new that reaches
    // TypeDescription must be added here too, or different layouts would be taken for equal.
    std::wstring signature = name + L'|';
    for (const auto& f : fields) {
        specs.push_back(fieldSpecOf(f));
        signature += f.name + L':' + f.inttype + L':' + std::to_wstring(f.leng) + L':' +
                     std::to_wstring(f.decimals) + L';';
    }
    // Entries are not removed, and the lock is held across lookup and creation, so two threads
    // asking for the same new signature get the same object.
    static std::mutex mutex;
    static std::map<std::wstring, TypeRef> interned;
    std::lock_guard lock(mutex);
    auto& slot = interned[signature];
    // A new key starts with a null pointer. If building the description throws, the pointer stays
    // null and the next call tries again.
    if (!slot)
        slot = std::make_shared<const TypeDescription>(name, specs);
    return slot;
}

// Latin-1 and EBCDIC systems share the non-Unicode offsets; only the encoding stored beside them
// tells the two apart when characters are converted.
TableLayout tableLayout(const TableDefinition& definition, CharEncoding encoding)
{
    TypeRef type = definition.typeDescription();
    const bool unicode = encoding == CharEncoding::Utf16le;
    // Read before the return statement, which moves the type pointer away.
    const unsigned length = type->length(unicode);
    return {std::move(type), encoding, unicode, length};
}

// Writes each flat field at its offset for the layout. Values beyond the last field are ignored,
// and a failing value throws out of the codec, so no partly filled row is returned.
std::string encodeRow(const TableLayout& layout, const std::vector<std::wstring>& values)
{
    // Bytes that no flat field covers, such as alignment gaps, keep this zero fill.
    std::string row(layout.rowLength, '\0');
    auto* base = reinterpret_cast<std::uint8_t*>(row.data());
    const auto& fields = layout.type->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (f.type == RfcType::String || f.type == RfcType::XString)
            continue; // strings are not part of the flat row
        const FieldSlot slot{f.type, f.length(layout.unicode), f.decimals};
        const Bytes bytes(base + f.offset(layout.unicode), slot.length);
        // The index counts string fields as well, so the value list needs a placeholder for each
        // of them even though its text is not used. An empty text is not the same as a missing
        // one: a date given as an empty text becomes blanks, while a missing date becomes eight
        // zeros.
        if (i < values.size())
            fieldFromText(slot, bytes, values[i], layout.encoding);
        else
            initField(slot, bytes, layout.encoding);
    }
    return row;
}

// The reverse of encodeRow, with one text per field. Character fields keep their trailing blanks,
// because the codec decodes the full field length.
std::vector<std::wstring> decodeRow(const TableLayout& layout, std::string_view row)
{
    // The check covers the highest offset read below. A longer row is accepted and its extra bytes
    // are ignored.
    if (row.size() < layout.rowLength)
        throw RfcFailure::conversion(L"row shorter than its table");
    std::vector<std::wstring> values;
    const auto* base = reinterpret_cast<const std::uint8_t*>(row.data());
    for (const auto& f : layout.type->fields()) {
        if (f.type == RfcType::String || f.type == RfcType::XString) {
            // The empty entry keeps later values at their field's index, so the result can go back
            // into encodeRow.
            values.emplace_back();
            continue;
        }
        const FieldSlot slot{f.type, f.length(layout.unicode), f.decimals};
        values.push_back(fieldToText(slot, ConstBytes(base + f.offset(layout.unicode), slot.length), layout.encoding));
    }
    return values;
}

namespace {

// The helpers down to clnt spell out the common field kinds in DictField's member order, with no
// decimals and no rollname. Fields of a rarer kind are written out in braces where they occur.
DictField chars(const wchar_t* name, unsigned leng, bool key = false)
{
    return {name, key, L'C', L"CHAR", leng, 0, {}};
}
DictField numc(const wchar_t* name, unsigned leng, bool key = false)
{
    return {name, key, L'N', L"NUMC", leng, 0, {}};
}
DictField dats(const wchar_t* name) { return {name, false, L'D', L"DATS", 8, 0, {}}; }
// The client column is a key field by definition here, so the tables need not say so.
DictField clnt(const wchar_t* name) { return {name, true, L'C', L"CLNT", 3, 0, {}}; }

// The order of the fields fixes both the offsets in a row and the place of each value in a value
// list. A field added in the middle of any of these tables shifts everything after it, so callers
// that build rows by position must change along with it.
TableDefinition tadir()
{
    return {L"TADIR",
            false,
            {chars(L"PGMID", 4, true), chars(L"OBJECT", 4, true), chars(L"OBJ_NAME", 40, true),
             chars(L"KORRNUM", 10), chars(L"SRCSYSTEM", 10), chars(L"AUTHOR", 12), chars(L"SRCDEP", 1),
             chars(L"DEVCLASS", 30), chars(L"GENFLAG", 1), chars(L"EDTFLAG", 1), chars(L"CPROJECT", 1),
             {L"MASTERLANG", false, L'C', L"LANG", 1, 0, {}}, chars(L"VERSID", 20), chars(L"PAKNOCHECK", 1),
             chars(L"OBJSTABLTY", 1), chars(L"COMPONENT", 20), chars(L"CRELEASE", 10), chars(L"DELFLAG", 1),
             chars(L"TRANSLTTXT", 1), dats(L"CREATED_ON"), dats(L"CHECK_DATE"), chars(L"CHECK_CFG", 32)}};
}

TableDefinition tdevc()
{
    return {L"TDEVC",
            false,
            {chars(L"DEVCLASS", 30, true), chars(L"INTSYS", 4), chars(L"CONSYS", 10), chars(L"DLVUNIT", 30),
             chars(L"COMPONENT", 20), chars(L"PARENTCL", 30), chars(L"PDEVCLASS", 4), chars(L"CREATED_BY", 12),
             dats(L"CREATED_ON"), chars(L"CHANGED_BY", 12), dats(L"CHANGED_ON"), chars(L"AS4USER", 12),
             chars(L"MAINPACK", 1), chars(L"TPCLASS", 1)}};
}

// Serves two purposes: it is the definition of a readable table, and dd03lRows looks up its column
// positions here. A column that dd03lRows sets by name must not be renamed or removed without
// changing that function.
TableDefinition dd03l()
{
    return {L"DD03L",
            false,
            {chars(L"TABNAME", 30, true), chars(L"FIELDNAME", 30, true), chars(L"AS4LOCAL", 1, true),
             numc(L"AS4VERS", 4, true), numc(L"POSITION", 4, true), chars(L"KEYFLAG", 1), chars(L"MANDATORY", 1),
             chars(L"ROLLNAME", 30), chars(L"CHECKTABLE", 30), numc(L"ADMINFIELD", 1), chars(L"INTTYPE", 1),
             numc(L"INTLEN", 6), chars(L"REFTABLE", 30), chars(L"PRECFIELD", 30), chars(L"REFFIELD", 30),
             chars(L"CONROUT", 10), chars(L"NOTNULL", 1), chars(L"DATATYPE", 4), numc(L"LENG", 6),
             numc(L"DECIMALS", 6), chars(L"DOMNAME", 30), chars(L"SHLPORIGIN", 1), chars(L"TABLETYPE", 1),
             numc(L"DEPTH", 2), chars(L"COMPTYPE", 1), chars(L"REFTYPE", 1), chars(L"LANGUFLAG", 1),
             numc(L"DBPOSITION", 4), chars(L"ANONYMOUS", 1), numc(L"OUTPUTSTYLE", 2)}};
}

TableDefinition tfdir()
{
    return {L"TFDIR",
            false,
            {chars(L"FUNCNAME", 30, true), chars(L"PNAME", 40), numc(L"INCLUDE", 2), chars(L"FRMODE", 1),
             chars(L"UTASK", 1), chars(L"MAND", 3), chars(L"FMODE", 1), chars(L"REMOTE_BASXML", 1)}};
}

// METHODINDX is stored as a two-byte binary integer. Its length of 5 counts digits, and the codec
// holds its values to -32768 to 32767.
TableDefinition tmdir()
{
    return {L"TMDIR",
            false,
            {chars(L"CLASSNAME", 30, true), {L"METHODINDX", true, L's', L"INT2", 5, 0, {}}, chars(L"METHODNAME", 61)}};
}

TableDefinition wbcrossi()
{
    return {L"WBCROSSI",
            false,
            {chars(L"NAME", 40, true), chars(L"INCLUDE", 40, true), chars(L"MASTER", 40, true), chars(L"OTYPE", 2, true),
             chars(L"STATE", 1)}};
}

// The field order differs from WBCROSSI: OTYPE comes first here and fourth there, so a value list
// for one table does not fit the other.
TableDefinition wbcrossgt()
{
    return {L"WBCROSSGT",
            false,
            {chars(L"OTYPE", 2, true), chars(L"NAME", 200, true), chars(L"INCLUDE", 40, true), chars(L"DIRECT", 1),
             chars(L"INDIRECT", 1)}};
}

TableDefinition enhincinx()
{
    return {L"ENHINCINX",
            false,
            // An enhancement implementation has one include per place it enhances.
            {chars(L"ENHNAME", 30, true), chars(L"VERSION", 1, true), {L"ID", true, L'I', L"INT4", 10, 0, {}},
             chars(L"FULL_NAME", 255), chars(L"PROGRAMNAME", 40)}};
}

// The client column is called CLIENT here but MANDT in the UST tables, so code that looks for it
// by name must know both.
TableDefinition ttzcu()
{
    return {L"TTZCU",
            true,
            {clnt(L"CLIENT"), chars(L"TZONESYS", 6), chars(L"TZONEDEF", 6), chars(L"FLAGACTIVE", 1)}};
}

// The user master as an administrator's tools read it: a user's profiles
// (UST04), the children of composite profiles (UST10C), the authorisations of
// a profile (UST10S) and their field values (UST12).
TableDefinition ust04()
{
    return {L"UST04", true, {clnt(L"MANDT"), chars(L"BNAME", 12, true), chars(L"PROFILE", 12, true)}};
}

// The whole row is the key, so a profile has one row per child, and those rows may differ in
// SUBPROF alone.
TableDefinition ust10c()
{
    return {L"UST10C",
            true,
            {clnt(L"MANDT"), chars(L"PROFN", 12, true), chars(L"AKTPS", 1, true), chars(L"SUBPROF", 12, true)}};
}

TableDefinition ust10s()
{
    return {L"UST10S",
            true,
            {clnt(L"MANDT"), chars(L"PROFN", 12, true), chars(L"AKTPS", 1, true), chars(L"OBJCT", 10, true),
             chars(L"AUTH", 12, true)}};
}

// VON and BIS belong to the key as well, so one field of an authorisation can have several rows
// that differ only in these values.
TableDefinition ust12()
{
    return {L"UST12",
            true,
            {clnt(L"MANDT"), chars(L"OBJCT", 10, true), chars(L"AUTH", 12, true), chars(L"AKTPS", 1, true),
             chars(L"FIELD", 10, true), chars(L"VON", 40, true), chars(L"BIS", 40, true)}};
}

TableDefinition cvers()
{
    return {L"CVERS",
            false,
            {chars(L"COMPONENT", 30, true), chars(L"RELEASE", 10), chars(L"EXTRELEASE", 10),
             chars(L"COMP_TYPE", 1)}};
}

TableDefinition tstc()
{
    return {L"TSTC", false, {chars(L"TCODE", 20, true), chars(L"PGMNA", 40), numc(L"DYPNO", 4), chars(L"MENUE", 4),
                              chars(L"CINFO", 1), chars(L"ARBGB", 20)}};
}

TableDefinition tstcp()
{
    return {L"TSTCP", false, {chars(L"TCODE", 20, true), chars(L"PARAM", 254)}};
}

// CDAT is a date field, but SDATE and IDATE are plain characters. Left out of a value list, CDAT
// starts as eight zeros and the other two as blanks.
TableDefinition trdir()
{
    return {L"TRDIR",
            false,
            {chars(L"NAME", 40, true), chars(L"EDTX", 1), chars(L"SUBC", 1), chars(L"SECU", 8), chars(L"CNAM", 12),
             dats(L"CDAT"), chars(L"VERN", 6), chars(L"RMAND", 3), chars(L"RLOAD", 1), chars(L"FIXPT", 1),
             chars(L"SSET", 1), chars(L"SDATE", 8), chars(L"STIME", 6), chars(L"IDATE", 8), chars(L"ITIME", 6),
             chars(L"LDBNAME", 20), chars(L"APPL", 1), chars(L"RSTAT", 1), chars(L"UCCHECK", 1)}};
}

// The web repository: BSP applications, WebDynpro components and the
// registry of service proxies.
TableDefinition o2appl()
{
    return {L"O2APPL",
            false,
            {chars(L"APPLNAME", 30, true), chars(L"VERSION", 1, true), chars(L"APPLEXT", 30), chars(L"SECURITY", 1),
             chars(L"STATEFUL", 1), chars(L"DEVCLASS", 30), chars(L"AUTHOR", 12), dats(L"CREATEDON")}};
}

TableDefinition wdyComponent()
{
    return {L"WDY_COMPONENT",
            false,
            {chars(L"COMPONENT_NAME", 30, true), chars(L"VERSION", 1, true), chars(L"CATEGORY", 1),
             chars(L"AUTHOR", 12), dats(L"CREATEDON"), chars(L"CHANGEDBY", 12), dats(L"CHANGEDON")}};
}

TableDefinition sproxreg()
{
    return {L"SPROXREG",
            false,
            {chars(L"OBJECT", 4, true), chars(L"OBJ_NAME", 30, true), chars(L"IFR_TYPE", 4), chars(L"IFR_NAME", 120),
             chars(L"IFR_NSPCE", 255), chars(L"IFR_OPERATION", 120), chars(L"DEVCLASS", 30)}};
}

// The call monitor: one row per day slice, root (entry point) and called
// procedure with its call counter.
TableDefinition scmonVdata()
{
    // The length 10 is the digit count of INT4; the row holds the number in binary.
    const auto int4 = [](const wchar_t* name, bool key = false) { return DictField{name, key, L'I', L"INT4", 10, 0, {}}; };
    return {L"SCMON_VDATA",
            false,
            {int4(L"TRIGID", true), int4(L"SUBID", true), int4(L"SLICEID", true), dats(L"SLICESTART"),
             dats(L"SLICEEND"), int4(L"SLICEGROUPID"), chars(L"ROOTTYPE", 1), chars(L"ROOTNAME", 120),
             chars(L"PROGNAME", 40), chars(L"OBJECT", 4), chars(L"OBJ_NAME", 40), chars(L"PROCTYPE", 4),
             chars(L"PROCNAME", 120), chars(L"CLASSNAME", 30), {L"COUNTER", false, L'8', L"INT8", 19, 0, {}},
             int4(L"SUMMATION")}};
}

// The call monitor's settings, one value per row (a key may repeat).
TableDefinition scmonConfig()
{
    // Both columns are key fields, so rows with the same CONFIG_KEY are told apart by their value.
    return {L"SCMON_CONFIG", false, {chars(L"CONFIG_KEY", 30, true), chars(L"CONFIG_VALUE", 255, true)}};
}

using DefinitionMaker = TableDefinition (*)();
// Maps names to functions, since a definition owns strings and vectors and cannot be a constant
// itself. A new standard table needs its function above and an entry here, and the name must match
// the one inside the definition. The order matters only for the list that standardTableNames
// returns.
constexpr std::pair<const wchar_t*, DefinitionMaker> kStandardTables[] = {
    {L"CVERS", cvers},   {L"DD03L", dd03l},   {L"ENHINCINX", enhincinx}, {L"TADIR", tadir},
    {L"TDEVC", tdevc},   {L"TFDIR", tfdir},   {L"TMDIR", tmdir},         {L"TRDIR", trdir},
    {L"TSTC", tstc},     {L"TSTCP", tstcp},   {L"TTZCU", ttzcu},         {L"UST04", ust04},
    {L"UST10C", ust10c}, {L"UST10S", ust10s}, {L"UST12", ust12},         {L"WBCROSSGT", wbcrossgt},
    {L"WBCROSSI", wbcrossi}, {L"O2APPL", o2appl},     {L"WDY_COMPONENT", wdyComponent}, {L"SPROXREG", sproxreg},
    {L"SCMON_VDATA", scmonVdata}, {L"SCMON_CONFIG", scmonConfig},
};

} // namespace

// Produces one row of texts per field, ready for encodeRow with the layout of DD03L. Numbers are
// left unpadded: the third field gets position "3", which the codec stores as 0003 in the
// four-digit column.
std::vector<std::vector<std::wstring>> dd03lRows(const TableDefinition& definition, CharEncoding encoding)
{
    // Needed for INTLEN, which is the field's byte length in this layout and so may change with
    // the encoding, while LENG repeats the dictionary length.
    const TableLayout layout = tableLayout(definition, encoding);
    const TableDefinition dd = dd03l();
    std::vector<std::vector<std::wstring>> rows;
    for (std::size_t i = 0; i < definition.fields.size(); ++i) {
        const DictField& f = definition.fields[i];
        const FieldDescription& d = layout.type->fields()[i];
        // Starts with an empty text for every DD03L column. Columns not set below end up blank
        // when they are characters and zero when they are NUMC.
        std::vector<std::wstring> row(dd.fields.size());
        // The name must exist in dd03l(), because the lookup result is dereferenced without a
        // test.
        const auto set = [&](const wchar_t* field, std::wstring value) { row[*dd.fieldIndex(field)] = std::move(value); };
        set(L"TABNAME", definition.name);
        set(L"FIELDNAME", f.name);
        set(L"AS4LOCAL", L"A");
        set(L"AS4VERS", L"0000");
        set(L"POSITION", std::to_wstring(i + 1));
        set(L"KEYFLAG", f.key ? L"X" : L"");
        set(L"ROLLNAME", f.rollname);
        set(L"INTTYPE", std::wstring(1, f.inttype));
        set(L"INTLEN", std::to_wstring(d.length(layout.unicode)));
        set(L"DATATYPE", f.datatype);
        set(L"LENG", std::to_wstring(f.leng));
        set(L"DECIMALS", std::to_wstring(f.decimals));
        set(L"DBPOSITION", std::to_wstring(i + 1));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Matches the name exactly, upper case included, and builds a new definition on each call, so a
// caller may change its copy freely.
std::optional<TableDefinition> standardTable(std::wstring_view name)
{
    for (const auto& [table, make] : kStandardTables)
        if (name == table)
            return make();
    return std::nullopt;
}

std::vector<std::wstring> standardTableNames()
{
    std::vector<std::wstring> names;
    for (const auto& entry : kStandardTables)
        names.emplace_back(entry.first);
    return names;
}

} // namespace zl::platform::sapsim
