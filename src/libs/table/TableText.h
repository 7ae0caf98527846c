#pragma once
// Texts of the table layer: SQL string literals and field-name keys.
#include "win/Bstr.h"

namespace zl::abap::table {

// Every apostrophe doubled; a null text stays null. util::LowMemoryException
// "Out of memory in TableImpl.escapeSingleQuotes" when memory runs out.
_bstr_t escapeSingleQuotes(const _bstr_t& text);

// Upper-cased copy: the key of the field-name map. Null stays null.
_bstr_t toUpperCopy(const _bstr_t& text);

} // namespace zl::abap::table
