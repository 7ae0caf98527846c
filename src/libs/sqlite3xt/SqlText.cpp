#include "SqlText.h"

#include "SqliteTypes.h"

#include <algorithm>
#include <fmt/format.h>

namespace zl::abap::sqlite3xt {

namespace {
constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string normalise(std::string_view text)
{
    const auto last = text.find_last_not_of(kBlanks);
    text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    std::string result(text);
    if (result.empty() || result.back() != ';')
        result.push_back(';');
    return result;
}

std::string_view withoutFinalSemicolon(std::string_view text)
{
    if (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    return text;
}
} // namespace

SqlStatement::SqlStatement(std::string_view text) : text_(normalise(text))
{
    if (std::ranges::count(text_, ';') > 1)
        throw SqliteException("Multiple statements are not allowed");
}

std::string makeSqlScript(std::string_view text)
{
    return normalise(text);
}

std::string makeSqlScript(const std::string& text)
{
    return normalise(text);
}

std::string makeSqlScript(const char* text)
{
    return normalise(text ? std::string_view{text} : std::string_view{});
}

std::string makeSqlScript(const SqlStatement& statement)
{
    return statement.str();
}

void appendSql(std::string& script, std::string_view more)
{
    script.push_back('\n');
    script.append(more);
}

std::string appendSql(const std::string& script, std::string_view more)
{
    std::string joined = script;
    appendSql(joined, more);
    return joined;
}

std::string dropTableIfExists(std::string_view table)
{
    return makeSqlScript(fmt::format("DROP TABLE IF EXISTS {};", table));
}

SqlStatement createTableAs(std::string_view table, const SqlStatement& select)
{
    return SqlStatement(fmt::format("CREATE TABLE {} AS\n{};", table, withoutFinalSemicolon(select.view())));
}

std::string recreateTableAs(std::string_view table, const SqlStatement& select)
{
    std::string script = dropTableIfExists(table);
    appendSql(script, makeSqlScript(createTableAs(table, select)));
    return script;
}

} // namespace zl::abap::sqlite3xt
