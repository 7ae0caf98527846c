// The field-name map of a field list.
#include "FieldNameMap.h"
#include "TableText.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <cwchar>
#include <new>
#include <stdexcept>

namespace zl::abap::table {

namespace {

constexpr std::size_t kMinCapacity = 64;
constexpr std::size_t kMaxCapacity = 4096;

// The smallest power of two from 64 that exceeds the field count, at most 4096.
std::size_t capacityFor(std::size_t fields)
{
    std::size_t capacity = kMinCapacity;
    while (capacity < kMaxCapacity && fields >= capacity)
        capacity *= 2;
    return capacity;
}

bool sameKey(const _bstr_t& a, const _bstr_t& b)
{
    const wchar_t* left = a;
    const wchar_t* right = b;
    return std::wcscmp(left ? left : L"", right ? right : L"") == 0;
}

std::size_t bucketOf(const BstrFastMap& map, const _bstr_t& key)
{
    return static_cast<std::size_t>(util::hashBstr(key)) & (map.capacity - 1);
}

} // namespace

void FieldNameMap::init(IFieldList& list)
{
    list.setNameMap(nullptr);
    auto map = std::unique_ptr<BstrFastMap>(new (std::nothrow) BstrFastMap());
    const std::size_t capacity = capacityFor(list.size());
    if (map) {
        map->capacity = capacity;
        map->buckets.reset(new (std::nothrow) BstrFastMap::Node* [capacity] {});
        map->nodes.reset(new (std::nothrow) BstrFastMap::Node[capacity]);
    }
    if (!map || !map->buckets || !map->nodes)
        throw util::ILoggerNoMemoryException(L"BstrFastMap::init. No more memory!");

    for (std::size_t i = 0; i < list.size(); ++i) {
        IField* field = list[i];
        field->index = static_cast<int>(i);
        const _bstr_t key = toUpperCopy(field->name);
        BstrFastMap::Node*& head = map->buckets[bucketOf(*map, key)];
        bool present = false;
        for (const BstrFastMap::Node* node = head; node && !present; node = node->next)
            present = node->field && sameKey(node->key, key);
        if (present)
            continue; // the first field of that name keeps the entry
        if (map->used == map->capacity)
            throw std::out_of_range("BstrFastMap::insert.  too many elements.");
        BstrFastMap::Node& node = map->nodes[map->used++];
        node.key = key;
        node.field = field;
        node.next = head;
        head = &node;
    }
    list.setNameMap(std::move(map));
}

IField* FieldNameMap::lookup(const BstrFastMap& map, const _bstr_t& key)
{
    for (const BstrFastMap::Node* node = map.buckets[bucketOf(map, key)]; node; node = node->next)
        if (sameKey(node->key, key))
            return node->field;
    return nullptr;
}

IField* FieldNameMap::find(IFieldList& list, const _bstr_t& name)
{
    if (!list.nameMap())
        init(list);
    const _bstr_t key = toUpperCopy(name);
    if (IField* field = lookup(*list.nameMap(), key); field && field->name == name)
        return field;
    // A miss, or another spelling or a changed list: build the map afresh and ask once more.
    init(list);
    return lookup(*list.nameMap(), key);
}

} // namespace zl::abap::table
