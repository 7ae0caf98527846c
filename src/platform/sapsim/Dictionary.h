#pragma once
// The ABAP dictionary of a simulated system: table definitions, their runtime
// type descriptions, their byte layout in the system's code page, and the
// definitions of the standard tables the generator and the tool know.
#include "sapsim/FieldCodec.h"
#include "sapsim/TypeDescription.h"

#include <optional>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

// One dictionary field. `inttype` is the ABAP type letter (C N D T I b s 8 P
// F X a e g y), `datatype` the dictionary type (CHAR, NUMC, DATS, INT4, DEC,
// RAW, ...), `leng` characters or digits (bytes for RAW).
struct DictField {
    std::wstring name;
    bool key = false;
    wchar_t inttype = L'C';
    std::wstring datatype;
    unsigned leng = 0;
    unsigned decimals = 0;
    std::wstring rollname;
};

struct TableDefinition {
    std::wstring name;
    bool clientDependent = false;
    std::vector<DictField> fields;
    // DD02L's table class: TRANSP, POOL, CLUSTER, VIEW, ...
    std::wstring tabclass = L"TRANSP";

    std::optional<std::size_t> fieldIndex(std::wstring_view field) const;
    // Interned: equal definitions share one description for the process's life.
    TypeRef typeDescription() const;
};

// Throws std::invalid_argument for an unknown type letter.
RfcType rfcTypeOf(wchar_t inttype);
FieldSpec fieldSpecOf(const DictField& field);
// Why the dictionary would refuse the field (name, type letter, length or
// decimals out of the type's limits), or nullopt.
std::optional<std::string> fieldProblem(const DictField& field);
// A dictionary type for a type letter ("C" CHAR, "N" NUMC, "P" DEC, ...).
std::wstring defaultDatatype(wchar_t inttype);

// Where each field sits in a row delivered by a system of the given code page.
struct TableLayout {
    TypeRef type;
    CharEncoding encoding;
    bool unicode;
    unsigned rowLength;
};
TableLayout tableLayout(const TableDefinition& definition, CharEncoding encoding);

// Row bytes as the system holds them; `values` are the fields' texts in field
// order (missing trailing values stay initial). Throws RfcFailure for a value
// the field cannot hold.
std::string encodeRow(const TableLayout& layout, const std::vector<std::wstring>& values);
std::vector<std::wstring> decodeRow(const TableLayout& layout, std::string_view bytes);

// DD03L rows that describe the definition in the system's layout, in DD03L's field order.
std::vector<std::vector<std::wstring>> dd03lRows(const TableDefinition& definition, CharEncoding encoding);

// The repository tables (TADIR, TDEVC, TFDIR, TMDIR, WBCROSSI, WBCROSSGT,
// ENHINCINX, TTZCU, TRDIR, TSTC, TSTCP), the web repository (O2APPL,
// WDY_COMPONENT, SPROXREG), the call monitor (SCMON_VDATA, SCMON_CONFIG),
// CVERS, the user master (UST04, UST10C, UST10S, UST12) and DD03L; nullopt
// for other names.
std::optional<TableDefinition> standardTable(std::wstring_view name);
std::vector<std::wstring> standardTableNames();

} // namespace zl::platform::sapsim
