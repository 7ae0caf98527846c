#pragma once
// Field lookup by name in a field list, through the list's BstrFastMap.
#include "sqlite3xt/IFieldList.h"

namespace zl::abap::table {

struct FieldNameMap {
    // (Re)builds the map of `list`, renumbering the fields' indexes.
    static void init(IFieldList& list);
    // Case-insensitive; null when there is no such field.
    static IField* find(IFieldList& list, const _bstr_t& name);
    // One probe with an upper-cased key.
    static IField* lookup(const BstrFastMap& map, const _bstr_t& key);
};

} // namespace zl::abap::table
