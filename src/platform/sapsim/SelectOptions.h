#pragma once
// ABAP select-options as the add-on modules receive them in their selection
// tables (SELNAME, KIND, SIGN, OPTION, LOW, HIGH), and their evaluation
// against the field texts of a stored row.
#include "sapsim/DataContainer.h"
#include "sapsim/Dictionary.h"

#include <map>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

// The row type of SELECTION_TAB and KEY_SELECTION_TAB.
TypeRef selectionRowType();

struct SelectOption {
    std::wstring sign;   // I or E
    std::wstring option; // EQ NE LT LE GT GE BT NB CP NP
    std::wstring low;
    std::wstring high;
};

// Criteria per field name. A row matches when every field with criteria
// matches one of its I rows (when it has any) and none of its E rows.
class SelectOptions {
public:
    // Rows whose SELNAME is no field of `table` are left out.
    static SelectOptions fromTable(const Table& selections, const TableDefinition& table);

    void add(const std::wstring& field, SelectOption option) { options_[field].push_back(std::move(option)); }
    // Throws RfcFailure (invalid parameter) for an unknown sign or option.
    bool matches(const TableDefinition& table, const std::vector<std::string>& row) const;

private:
    std::map<std::wstring, std::vector<SelectOption>> options_;
};

// ABAP CP: '*' any characters, '+' one character, '#' takes the next literally.
bool matchesPattern(std::wstring_view text, std::wstring_view pattern);

} // namespace zl::platform::sapsim
