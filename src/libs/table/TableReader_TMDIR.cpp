#include "TableReader_TMDIR.h"

#include "abapinc/AbapNames.h"
#include "util/TextConversion.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace tmdir_layout {

constexpr std::string_view tableName = "TMDIR";
constexpr std::string_view sapColumns[] = {"CLASSNAME", "METHODINDX", "METHODNAME"};
constexpr std::string_view localColumns[] = {"CLASSNAME", "METHODINDX", "METHODNAME", "INCLNAME"};
constexpr std::string_view localTypes[] = {"nvarchar(30)", "nvarchar(5)", "nvarchar(61)", "nvarchar(35)"};

} // namespace tmdir_layout

TableReader_TMDIR::TableReader_TMDIR(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tmdir_layout::tableName, tmdir_layout::sapColumns,
                             tmdir_layout::localColumns, tmdir_layout::localTypes)
{
}

// INCLNAME: the class padded to 30 characters, "CM" and the index in base 36;
// an index outside 0..46655 throws and ends the copy.
void TableReader_TMDIR::appendDerived(std::span<const _bstr_t> sapValues, std::vector<std::string>& row) const
{
    row.push_back(util::toUtf8(abapinc::makeMethnumName(sapValues[0], sapValues[1])));
}

} // namespace zl::abap::table
