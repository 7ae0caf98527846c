#pragma once
// Normalised SQL texts: one statement (SqlStatement) or a script of several.
#include <string>
#include <string_view>

namespace zl::abap::sqlite3xt {

// The text of exactly one statement: outer white space stripped, ending in ';'.
class SqlStatement {
public:
    // Throws SqliteException "Multiple statements are not allowed" when the
    // normalised text holds more than one ';' (wherever it stands).
    explicit SqlStatement(std::string_view text);

    std::string_view view() const noexcept { return text_; }
    const std::string& str() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    operator std::string_view() const noexcept { return text_; }

private:
    std::string text_;
};

// The normalisation of SqlStatement without the one-statement check.
std::string makeSqlScript(std::string_view text);
std::string makeSqlScript(const std::string& text);
std::string makeSqlScript(const char* text);
std::string makeSqlScript(const SqlStatement& statement);

// Appends "\n" and `more` to `script`.
void appendSql(std::string& script, std::string_view more);
// The joined script, leaving `script` as it is.
std::string appendSql(const std::string& script, std::string_view more);

// "DROP TABLE IF EXISTS {};" as a script.
std::string dropTableIfExists(std::string_view table);
// "CREATE TABLE {} AS\n{};" with the select's own ';' dropped.
SqlStatement createTableAs(std::string_view table, const SqlStatement& select);
// The DROP statement, "\n" and createTableAs.
std::string recreateTableAs(std::string_view table, const SqlStatement& select);

} // namespace zl::abap::sqlite3xt
