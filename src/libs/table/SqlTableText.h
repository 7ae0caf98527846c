#pragma once
// Texts shared by SqlTable's reading and writing halves.
#include "sqlite3xt/IField.h"
#include "TableText.h"
#include "util/TextConversion.h"
#include "win/Bstr.h"

#include <string>

namespace zl::abap::table::sqltext {

inline constexpr const wchar_t* kAlreadySet = L"SqlTable. IRecSet already set.";

inline std::wstring text(const _bstr_t& value) { return util::toWStringOrEmpty(value); }

inline std::wstring quoted(const _bstr_t& name) { return L"\"" + text(name) + L"\""; }

// An SQL string literal: apostrophes doubled.
inline std::wstring literal(const _bstr_t& value) { return L"'" + text(escapeSingleQuotes(value)) + L"'"; }

// The column definition of a field in a CREATE TABLE text.
inline std::wstring columnDefinition(const IField& field, bool replaceMode)
{
    std::wstring definition = quoted(field.name);
    if (field.sqlType == L"int")
        definition += L" int";
    else if (field.sqlType == L"float")
        definition += L" float";
    else
        definition += text(field.sqlType) + L"(" + std::to_wstring(field.width) + L") NULL";
    if (replaceMode && field.key)
        definition += L" PRIMARY KEY ";
    return definition;
}

} // namespace zl::abap::table::sqltext
