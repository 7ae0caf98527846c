#include "rfccpp/MetadataRow.h"

#include "rfccpp/R3LibExceptions.h"

#include <algorithm>
#include <new>

namespace zl::abap::rfccpp {

int dataTypeCodeOf(std::wstring_view dataType)
{
    static constexpr std::pair<std::wstring_view, int> kCodes[] = {
        {L"INT1", kDataTypeInt1}, {L"INT2", kDataTypeInt2}, {L"INT4", kDataTypeInt4},
        {L"INT8", kDataTypeInt8}, {L"RAW", kDataTypeRaw},   {L"LRAW", kDataTypeLraw},
        {L"PREC", kDataTypePrec}, {L"LCHR", kDataTypeLongChar}, {L"VARC", kDataTypeLongChar},
    };
    for (const auto& [name, code] : kCodes)
        if (name == dataType)
            return code;
    return kDataTypeOther;
}

void MetadataRow::derive(bool clientDependent)
{
    typeLetter = intType.length() > 0 ? intType.view().front() : L'\0';
    dataTypeCode = dataTypeCodeOf(dataType.view());
    isKey = keyFlag.view() == L"X";
    skip = offset == 0 && clientDependent;
}

void MetadataTConRowList::add(std::unique_ptr<MetadataRow> row)
{
    // Everything that may fail comes first, so a failed add leaves the list unchanged.
    const MetadataRow* added = row.get();
    rows_.reserve(rows_.size() + 1);
    names_.reserve(names_.size() + 1);
    keyRows_.reserve(keyRows_.size() + 1);
    positions_.emplace(added->fieldName, rows_.size());
    names_.push_back(added->fieldName); // copying a _bstr_t does not throw
    if (added->isKey)
        keyRows_.push_back(added);
    rows_.push_back(std::move(row));
}

const MetadataRow& MetadataTConRowList::fast_at(std::int64_t index) const
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= rows_.size())
        throw R3LibException(L"MetadataTConRowList::fast_at. index out of range");
    const auto position = static_cast<std::size_t>(index);
    if (position >= flat_.size()) {
        try {
            std::vector<const MetadataRow*> flat;
            flat.reserve(rows_.size());
            for (const auto& row : rows_)
                flat.push_back(row.get());
            flat_ = std::move(flat);
        } catch (const std::bad_alloc&) {
            throw R3LibException(L"MetadataTConRowList::fast_at. No more memory!");
        }
    }
    return *flat_[position];
}

std::optional<std::size_t> MetadataTConRowList::indexOf(const _bstr_t& fieldName) const
{
    const auto it = positions_.find(fieldName);
    if (it == positions_.end())
        return std::nullopt;
    return it->second;
}

std::int64_t MetadataTConRowList::maxFieldEnd() const
{
    std::int64_t end = 0;
    for (const auto& row : rows_)
        end = std::max(end, std::int64_t{row->offset} + row->length);
    return end;
}

} // namespace zl::abap::rfccpp
