/*
 * Joins parallel column names and types into CREATE TABLE and INSERT texts and wraps each in an
 * SqlStatement; table and column names go in unquoted.
 */
#include "StatementBuilders.h"

#include <fmt/format.h>

namespace zl::abap::sqlite3xt::detail {

SqlStatement createTableText(std::string_view table, std::span<const std::string_view> names,
                             std::span<const std::string_view> types)
{
    std::string columns;
    // names sets the count, so types must be at least as long; the public templates ensure this by
    // sharing N.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            columns += ",\n";
        columns += fmt::format("{} {}", names[i], types[i]);
    }
    return SqlStatement(fmt::format("CREATE TABLE {} (\n{});", table, columns));
}

SqlStatement insertText(std::string_view table, std::span<const std::string_view> names)
{
    std::string markers;
    for (std::size_t i = 0; i < names.size(); ++i)
        markers += i > 0 ? ", ?" : "?";
    return SqlStatement(fmt::format("INSERT INTO {} ({}) VALUES (\n{});", table, fmt::join(names, ", "), markers));
}

} // namespace zl::abap::sqlite3xt::detail
