#pragma once
// One table parameter of a function-module call: its handle, its row type's
// field names, types and character lengths, the current row, and a reusable
// buffer for byte fields. SDK failures are thrown through throwRfcError.
#include "win/Bstr.h"

#include <sapnwrfc/sapnwrfc.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zl::abap::rfccpp {

class RfcCallTable {
public:
    static constexpr std::size_t kRowBufferSize = 70000;

    // Reads the row type's fields; throws "initFieldNamesAndTypes(1)" / "(2)".
    explicit RfcCallTable(RFC_TABLE_HANDLE table);
    RfcCallTable(const RfcCallTable&) = delete;
    RfcCallTable& operator=(const RfcCallTable&) = delete;
    // Empties the SDK table.
    ~RfcCallTable();

    unsigned getRowCount();
    void deleteAllRows();
    // Makes the row (from 0) current for the field reads.
    void moveTo(unsigned row);
    // The field of the current row without trailing blanks (all blanks: empty, not null).
    _bstr_t getCharField(const wchar_t* name);
    // The field's characters read like _wtol: leading blanks, sign and digits; 0 when none.
    long getNumCharField(const wchar_t* name);
    int getIntField(const wchar_t* name);
    // `length` bytes of the field into the row buffer, which is returned.
    unsigned char* getByteField(const wchar_t* name, unsigned length);
    // Appends a row, which becomes the current row for setRowField.
    void appendRow();
    void setRowField(const wchar_t* name, const wchar_t* value);

    RFC_TABLE_HANDLE tableHandle() const { return table_; }
    RFC_TYPE_DESC_HANDLE typeHandle() const { return type_; }
    RFC_STRUCTURE_HANDLE currentRow() const { return currentRow_; }
    // Character length of a field; a name not in the row type counts as 0.
    unsigned fieldLength(const wchar_t* name);
    const std::vector<std::wstring>& fieldNames() const { return fieldNames_; }
    const std::vector<RFCTYPE>& fieldTypes() const { return fieldTypes_; }

private:
    // The field's characters at its full length, trailing blanks kept.
    std::wstring readChars(const wchar_t* name);

    RFC_TABLE_HANDLE table_;
    RFC_TYPE_DESC_HANDLE type_ = nullptr;
    RFC_STRUCTURE_HANDLE currentRow_ = nullptr;
    std::unordered_map<_bstr_t, unsigned> fieldLengths_;
    std::unique_ptr<unsigned char[]> rowBuffer_;
    std::vector<std::wstring> fieldNames_;
    std::vector<RFCTYPE> fieldTypes_;
};

// Table parameter name to its wrapper; the wrappers belong to the call.
class RfcCallTableMap {
public:
    virtual ~RfcCallTableMap() = default;

    RfcCallTable* find(const _bstr_t& name) const;
    RfcCallTable* insert(const _bstr_t& name, std::unique_ptr<RfcCallTable> table);
    void clear() { tables_.clear(); }
    std::size_t size() const { return tables_.size(); }

private:
    std::unordered_map<_bstr_t, std::unique_ptr<RfcCallTable>> tables_;
};

// Throws the failure of an SDK call through throwRfcError; nothing for RFC_OK.
void checkRfc(RFC_RC rc, const wchar_t* where, RFC_ERROR_INFO& error);

// RfcSetChars of the whole value on a row or structure; a null value does nothing.
void setTableChars(RFC_STRUCTURE_HANDLE row, const wchar_t* name, const wchar_t* value);

} // namespace zl::abap::rfccpp
