#include "TableReader_TFDIR.h"

#include "abapinc/AbapNames.h"
#include "util/TextConversion.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace tfdir_layout {

constexpr std::string_view tableName = "TFDIR";
constexpr std::string_view sapColumns[] = {"FUNCNAME", "PNAME", "INCLUDE"};
constexpr std::string_view localColumns[] = {"FUNCNAME", "PNAME", "INCLUDE", "FUGR", "INCLNAME"};
constexpr std::string_view localTypes[] = {"nvarchar(30)", "nvarchar(40)", "nvarchar(2)", "nvarchar(30)",
                                           "nvarchar(30)"};

} // namespace tfdir_layout

TfdirDerivedColumns deriveTfdirColumns(const _bstr_t& program, const _bstr_t& include)
{
    _bstr_t ns;
    _bstr_t group;
    const bool isFunctionGroup = work::functionGroupFromProgram(program, ns, group);
    const std::string nsText = util::toUtf8(ns);
    const std::string groupText = util::toUtf8(group);
    return {
        isFunctionGroup ? nsText + groupText : util::toUtf8(program),
        nsText + "L" + groupText + "U" + util::toUtf8(include),
    };
}

TableReader_TFDIR::TableReader_TFDIR(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tfdir_layout::tableName, tfdir_layout::sapColumns,
                             tfdir_layout::localColumns, tfdir_layout::localTypes)
{
}

void TableReader_TFDIR::appendDerived(std::span<const _bstr_t> sapValues, std::vector<std::string>& row) const
{
    auto derived = deriveTfdirColumns(sapValues[1], sapValues[2]);
    row.push_back(std::move(derived.functionGroup));
    row.push_back(std::move(derived.includeName));
}

} // namespace zl::abap::table
