#pragma once
// SQL texts for local tables whose columns are fixed at build time.
#include "SqlText.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap::sqlite3xt {

namespace detail {
// "CREATE TABLE {} (\n{});" with "name type" definitions joined by ",\n".
SqlStatement createTableText(std::string_view table, std::span<const std::string_view> names,
                             std::span<const std::string_view> types);
// "INSERT INTO {} ({}) VALUES (\n{});" with one "?" per column.
SqlStatement insertText(std::string_view table, std::span<const std::string_view> names);

template <std::size_t N, typename Text> std::array<std::string_view, N> views(const Text (&texts)[N])
{
    std::array<std::string_view, N> result;
    for (std::size_t i = 0; i < N; ++i)
        result[i] = std::string_view(texts[i]);
    return result;
}
} // namespace detail

// Column names and types are arrays of C strings or std::string_views.
template <std::size_t N, typename Name, typename Type>
SqlStatement createTableStatement(std::string_view table, const Name (&names)[N], const Type (&types)[N])
{
    return detail::createTableText(table, detail::views(names), detail::views(types));
}

// "DROP TABLE IF EXISTS {};", "\n" and the createTableStatement text.
template <std::size_t N, typename Name, typename Type>
std::string recreateTableStatement(std::string_view table, const Name (&names)[N], const Type (&types)[N])
{
    std::string script = dropTableIfExists(table);
    appendSql(script, makeSqlScript(createTableStatement(table, names, types)));
    return script;
}

template <std::size_t N, typename Name>
SqlStatement insertStatement(std::string_view table, const Name (&names)[N])
{
    return detail::insertText(table, detail::views(names));
}

} // namespace zl::abap::sqlite3xt
