#pragma once
// The dynamic WHERE lines of the table-data modules: the Open SQL subset
// the agent writes (parentheses, AND, OR, NOT; EQ NE LT LE GT GE = <> < >
// <= >=; BETWEEN; LIKE with ESCAPE; literals in single quotes with doubled
// quotes, or plain numbers), parsed once and interpreted per row. Nothing
// of the text ever reaches SQL: literals become sort keys (SortKey.h) of
// their field and are compared in the module.
#include "sapsim/Dictionary.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zl::platform::sapsim {

// A WHERE text that does not parse or names no field of the table; what() is UTF-8.
class WhereSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the top-level conjunction fixes about one field (sort keys).
struct FieldBounds {
    std::optional<std::string> equal;
    std::optional<std::string> lower; // inclusive; GT bounds count as inclusive
    std::optional<std::string> upper; // inclusive; LT bounds count as inclusive
};

class WhereClause {
public:
    // Lines are joined with a blank; a literal may not run past its line.
    // Throws WhereSyntaxError. No lines: every row matches.
    static WhereClause parse(const std::vector<std::wstring>& lines, const TableDefinition& table);

    WhereClause(WhereClause&&) noexcept;
    WhereClause& operator=(WhereClause&&) noexcept;
    ~WhereClause();

    // `values` are the row's field texts in field order (missing trailing fields are initial).
    bool matches(const std::vector<std::string_view>& values) const;
    // Bounds by field index, from the conditions every matching row must meet.
    std::map<std::size_t, FieldBounds> bounds() const;

    struct Node;

private:
    explicit WhereClause(std::unique_ptr<Node> root);

    std::unique_ptr<Node> root_;
};

} // namespace zl::platform::sapsim
