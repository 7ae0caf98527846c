#pragma once
// Selection criteria in the shape of ABAP select-option rows. One list of them
// serves local SQLite tables (as a WHERE text), SAP tables read by the batched
// reader, and the selection tables of generic function-module calls.
#include "win/Bstr.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {

enum OPTYPE : int { EQ = 0, NE = 1, LT = 2, LE = 3, GT = 4, GE = 5, BT = 6, CP = 7, DO = 8 };

// The code of an option text (exact, case-sensitive); any other text throws
// R3LibException "No OPTYPE for: <option>".
OPTYPE getOptype(const _bstr_t& option);

class Select {
public:
    // Throws R3LibException for an unknown option and for a sign other than "I" or "E".
    Select(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high, const _bstr_t& sign,
           const _bstr_t& kind);

    const _bstr_t m_Type;           // field name (SELNAME)
    const _bstr_t m_Option;
    const _bstr_t m_Low;
    const _bstr_t m_High;           // BT only
    const _bstr_t m_IncludeExclude; // "I" or "E"
    const _bstr_t m_Kind;           // "" for ordinary criteria, "R" where the batched reader resumes
    const OPTYPE m_Optype;
};

// Field names ignoring case; within one field "I" before "E". Throws
// R3LibException for an empty field name or sign on either side.
bool less_select(const Select* a, const Select* b);

// An ordered list of criteria. A list made by its constructor owns them; a
// view (sortedView) only points at the criteria of another list, which must
// outlive it.
class SelectList {
public:
    SelectList() = default;
    SelectList(const SelectList&) = delete;
    SelectList& operator=(const SelectList&) = delete;
    SelectList(SelectList&& other) noexcept;
    SelectList& operator=(SelectList&& other) noexcept;
    ~SelectList();

    // Deletes the criteria when the list owns them; empties the list.
    void clear();
    // Appends field OPTION value with sign "I", only when field and value are not empty.
    void addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& value);
    // Appends a criterion; the list takes it over (a view throws std::logic_error).
    void add(std::unique_ptr<Select> select);

    std::size_t size() const { return selects_.size(); }
    bool empty() const { return selects_.empty(); }
    const Select& operator[](std::size_t index) const { return *selects_[index]; }
    auto begin() const { return selects_.cbegin(); }
    auto end() const { return selects_.cend(); }
    bool ownsElements() const { return owns_; }

    // A non-owning copy sorted with less_select (not stable).
    SelectList sortedView() const;

    // " WHERE ..." for a local table, or an empty text for an empty list.
    _bstr_t toSqlWhere() const;

private:
    struct ViewTag {};
    explicit SelectList(ViewTag) : owns_(false) {}

    std::vector<const Select*> selects_;
    bool owns_ = true;
};

// The value as a quoted literal with apostrophes doubled. As a pattern (option
// CP), "*" becomes "%", "+" becomes "_", "_" becomes "#_", and " ESCAPE '#'"
// follows when the pattern contains "#".
_bstr_t toSqlLiteral(const _bstr_t& value, bool isPattern);

// "( FIELD <op> literal )" or "( FIELD BETWEEN low AND high )"; `op` is used
// for every option but BT, CP gives a pattern literal; an exclude becomes
// "( NOT ... ) ".
std::wstring selectCondition(const Select& select, std::wstring_view op);

// The pieces of a WHERE text over criteria sorted with less_select: per field
// "( include OR include ... ) AND ( exclude AND exclude ... )", fields joined by
// " AND  ". `keep` leaves criteria out; `condition` writes one criterion.
// Joined they are the text; each piece also stands as a line of its own.
void forEachWherePiece(const SelectList& sorted, const std::function<bool(const Select&)>& keep,
                       const std::function<std::wstring(const Select&)>& condition,
                       const std::function<void(std::wstring piece)>& emit);

// Brings a value into the fixed-width key form of the object type named by the
// selection name (DYNP, GUIS, VARX, INDX, ISFS, ISMP, RSDS, METH, AQQU); other
// selection names leave it unchanged.
void formatSelectionValue(_bstr_t& value, const _bstr_t& selectionName);

} // namespace zl::abap::rfccpp
