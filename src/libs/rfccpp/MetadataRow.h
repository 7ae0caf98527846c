#pragma once
// The field list of an SAP table as the table-reading module reports it in
// SYS_NAMTAB: one MetadataRow per field, held by a MetadataTConRowList.
#include "win/Bstr.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zl::abap::rfccpp {

// Dictionary data types whose bytes need a rule of their own.
enum DataTypeCode : int {
    kDataTypeOther = 0,
    kDataTypeInt1 = 1,
    kDataTypeInt2 = 2,
    kDataTypeInt4 = 3,
    kDataTypeInt8 = 4,
    kDataTypeRaw = 5,
    kDataTypeLraw = 6,
    kDataTypePrec = 7,
    kDataTypeLongChar = 8, // LCHR and VARC
};

// INT1 1, INT2 2, INT4 3, INT8 4, RAW 5, LRAW 6, PREC 7, LCHR and VARC 8, else 0.
int dataTypeCodeOf(std::wstring_view dataType);

struct MetadataRow {
    // As delivered in SYS_NAMTAB.
    _bstr_t fieldName;
    _bstr_t sysId;
    _bstr_t fieldText;
    _bstr_t keyFlag;
    _bstr_t rollName;
    std::int32_t offset = 0; // bytes into the row
    std::int32_t length = 0; // bytes in the row
    std::int32_t decimals = 0;
    _bstr_t intType;
    _bstr_t dataType;
    _bstr_t convExit;
    std::int32_t outputLen = 0;

    // Derived by derive().
    wchar_t typeLetter = 0;
    int dataTypeCode = kDataTypeOther;
    bool isKey = false;
    // The client field of a client-dependent table: left out of key values.
    bool skip = false;

    void derive(bool clientDependent);
};

class MetadataTConRowList {
public:
    MetadataTConRowList() = default;
    MetadataTConRowList(const MetadataTConRowList&) = delete;
    MetadataTConRowList& operator=(const MetadataTConRowList&) = delete;
    // Moving keeps the rows where they are, so the views stay valid.
    MetadataTConRowList(MetadataTConRowList&&) noexcept = default;
    MetadataTConRowList& operator=(MetadataTConRowList&&) noexcept = default;

    // Appends a row (in SYS_NAMTAB order); a key row joins the key view too.
    void add(std::unique_ptr<MetadataRow> row);

    // "MetadataTConRowList::fast_at. index out of range" for a position
    // outside the rows; answers from a flat array without hashing.
    const MetadataRow& fast_at(std::int64_t index) const;

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const std::vector<std::unique_ptr<MetadataRow>>& rows() const { return rows_; }
    const std::vector<const MetadataRow*>& keyRows() const { return keyRows_; }
    const std::vector<_bstr_t>& names() const { return names_; }
    // Position of the first field of that exact name.
    std::optional<std::size_t> indexOf(const _bstr_t& fieldName) const;
    // The largest offset + length over all rows (0 without rows).
    std::int64_t maxFieldEnd() const;

private:
    std::vector<std::unique_ptr<MetadataRow>> rows_;
    std::vector<const MetadataRow*> keyRows_;
    std::vector<_bstr_t> names_;
    std::unordered_map<_bstr_t, std::size_t> positions_;
    mutable std::vector<const MetadataRow*> flat_;
};

} // namespace zl::abap::rfccpp
