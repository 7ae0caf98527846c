#pragma once
// The ordered, usually owning list of a table's fields, with a name map built
// on the first lookup. It sits here, in namespace table, because the database
// connection fills record-set lists and the table library, above it, builds
// on them; the name map's algorithms live in the table library
// (table/FieldNameMap.h).
#include "IField.h"
#include "util/RangeCheckVector.h"
#include "win/Bstr.h"

#include <cstddef>
#include <memory>

namespace zl::abap::table {

// Field lookup by upper-cased name: C buckets and a pool of C nodes (C a power
// of two from 64 to 4096), rebuilt as a whole, never updated in place.
struct BstrFastMap {
    struct Node {
        _bstr_t key; // the upper-cased field name
        IField* field = nullptr;
        Node* next = nullptr;
    };

    std::size_t capacity = 0;
    std::size_t used = 0;
    std::unique_ptr<Node*[]> buckets;
    std::unique_ptr<Node[]> nodes;
};

class IFieldList : public util::range_check_vector<IField*> {
public:
    IFieldList() = default;
    explicit IFieldList(bool owns) : owns_(owns) {}
    IFieldList(const IFieldList&) = delete;
    IFieldList& operator=(const IFieldList&) = delete;
    virtual ~IFieldList() { clear(); }

    bool owns() const noexcept { return owns_; }
    void setOwns(bool owns) noexcept { owns_ = owns; }

    // A field of SQL type "nvarchar" with that width and key flag.
    void addField(const _bstr_t& name, int width, bool key)
    {
        auto field = std::make_unique<IField>();
        field->name = name;
        field->sqlType = L"nvarchar";
        field->width = width;
        field->key = key;
        push_back(field.release());
    }
    // A field of SQL type "int", width 0, no key flag.
    void addField(const _bstr_t& name)
    {
        auto field = std::make_unique<IField>();
        field->name = name;
        field->sqlType = L"int";
        push_back(field.release());
    }
    // Appends copies of the fields of `source`: texts shared, the index set to
    // the position in `source`, a width above 4000 cut to 200.
    void assign(const IFieldList& source)
    {
        reserve(size() + source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            auto field = std::make_unique<IField>(*source[i]);
            field->index = static_cast<int>(i);
            if (field->width > kMaxCopiedWidth)
                field->width = kCutWidth;
            push_back(field.release());
        }
    }
    // Deletes the fields of an owning list, empties it and drops the name map.
    void clear() noexcept
    {
        if (owns_)
            for (IField* field : *this)
                delete field;
        util::range_check_vector<IField*>::clear();
        nameMap_.reset();
    }

    BstrFastMap* nameMap() const noexcept { return nameMap_.get(); }
    void setNameMap(std::unique_ptr<BstrFastMap> map) noexcept { nameMap_ = std::move(map); }

private:
    static constexpr int kMaxCopiedWidth = 4000;
    static constexpr int kCutWidth = 200;

    bool owns_ = true;
    std::unique_ptr<BstrFastMap> nameMap_;
};

} // namespace zl::abap::table
