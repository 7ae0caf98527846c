#pragma once
// One column of a table: a plain record. SAP tables fill every member from the
// table's metadata; local tables use name, SQL type, width and index.
// In namespace table, kept here because the connection fills field lists too.
#include "win/Bstr.h"

namespace zl::abap::table {

struct IField {
    _bstr_t metadataText;
    _bstr_t tableName;
    _bstr_t name;
    _bstr_t sqlType; // "nvarchar", "int" or "float"
    int width = 0;
    bool key = false;
    bool clientField = false;
    bool masked = false; // copyRows writes "******" for such a field
    _bstr_t rollname;
    _bstr_t fieldtext;
    int intlen = 0;
    int decimals = 0;
    int outputlen = 0;
    int offset = 0;
    int index = 0; // position in its list; for a local table also the 0-based column and parameter
    _bstr_t inttype;
    _bstr_t datatype;
    _bstr_t convexit;
};

} // namespace zl::abap::table
