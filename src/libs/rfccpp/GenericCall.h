#pragma once
// The general function-module call: import and export parameters, table
// parameters and selection rows on the current function handle. Every SDK
// failure is thrown through throwRfcError with the text of the operation.
#include "rfccpp/RfcCallBase.h"

namespace zl::abap::rfccpp {

class Select;

class GenericCall : public RfcCallBase {
public:
    using RfcCallBase::RfcCallBase;

    // initIfNeeded, then invoke.
    long callInTry() override;
    // The rows of SELECTION_TAB, KEY_SELECTION_TAB and FILTER_TAB, each table
    // under its header, every field at its full length after one blank.
    virtual _bstr_t dumpSelections();

    // Returns E_FAIL without a connection or function handle; SDK failures
    // are thrown by error group (an ABAP exception keeps its key in the text).
    long invoke();

    // Whether the function declares a parameter of exactly this name.
    bool paramExists(const wchar_t* name);
    // A null value leaves the parameter initial.
    void addImportChars(const wchar_t* name, const wchar_t* value);
    // The value as ten zero-padded digits.
    void addImportNum(const wchar_t* name, int value);
    void addImportInt(const wchar_t* name, int value);
    // The parameter at its full declared length, trailing blanks kept.
    _bstr_t getExportChars(const wchar_t* name);
    int getExportInt(const wchar_t* name);
    // Keeps a copy of a structure parameter (replacing an earlier copy) ...
    void storeBytes(const wchar_t* name);
    // ... and sets it as the value of a structure parameter; nothing when none is kept.
    void fetchBytes(const wchar_t* name);

    // The wrapper of a table parameter, made once per name and function handle.
    RfcCallTable* getRfcCallTable(const wchar_t* name);

    // A row of SELECTION_TAB / KEY_SELECTION_TAB: SELNAME, KIND "S", SIGN,
    // OPTION, LOW, HIGH. With option EQ low and high are first brought into
    // the object-key form of the selection name; a null text leaves its field initial.
    void addSelection(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                      const _bstr_t& sign);
    void addKeySelection(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                         const _bstr_t& sign);
    // The criterion as a SELECTION_TAB row (its field name is the SELNAME).
    void addSelection(const Select& select);

private:
    void appendSelectionRow(const wchar_t* table, const _bstr_t& field, const _bstr_t& option, _bstr_t low,
                            _bstr_t high, const _bstr_t& sign);
    RFC_FUNCTION_DESC_HANDLE describeFunction(const wchar_t* where);
    std::wstring dumpTable(const wchar_t* table, const wchar_t* header);
};

} // namespace zl::abap::rfccpp
