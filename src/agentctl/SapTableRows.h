#pragma once
// Reading rows of an SAP table for the destination test: the named columns of
// the rows that meet every selection, through the table layer.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::table {
class ITable;
}

namespace zl::abap::cli {

// One selection: the field equals the value (sign "I", option "EQ").
struct SapSelection {
    std::wstring_view field;
    std::string value;
};

// Hands every row to `visit` while it is the table's current row. Failures of
// the read propagate.
void readSapRows(rfccpp::RfcConn& connection, std::wstring_view table, std::initializer_list<std::wstring_view> columns,
                 std::initializer_list<SapSelection> selections, const std::function<void(table::ITable&)>& visit);

} // namespace zl::abap::cli
