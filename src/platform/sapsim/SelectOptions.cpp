#include "sapsim/SelectOptions.h"

#include "sapsim/RfcFailure.h"
#include "sapsim/SortKey.h"
#include "win/Unicode.h"


namespace zl::platform::sapsim {

namespace {

std::wstring trimmed(std::wstring_view text)
{
    const auto end = text.find_last_not_of(L' ');
    return std::wstring(text.substr(0, end == std::wstring_view::npos ? 0 : end + 1));
}

// <0, 0, >0 as the table-data modules order the two values of `field`.
int compareValues(const DictField& field, const std::wstring& a, const std::wstring& b)
{
    return compareSortKeys(sortKeyOf(field, wideToUtf8(a)), sortKeyOf(field, wideToUtf8(b)));
}

bool optionMatches(const SelectOption& o, const std::wstring& value, const DictField& field)
{
    const auto cmp = [&](const std::wstring& bound) { return compareValues(field, value, bound); };
    if (o.option == L"EQ")
        return cmp(o.low) == 0;
    if (o.option == L"NE")
        return cmp(o.low) != 0;
    if (o.option == L"LT")
        return cmp(o.low) < 0;
    if (o.option == L"LE")
        return cmp(o.low) <= 0;
    if (o.option == L"GT")
        return cmp(o.low) > 0;
    if (o.option == L"GE")
        return cmp(o.low) >= 0;
    if (o.option == L"BT")
        return cmp(o.low) >= 0 && cmp(o.high) <= 0;
    if (o.option == L"NB")
        return cmp(o.low) < 0 || cmp(o.high) > 0;
    if (o.option == L"CP")
        return matchesPattern(value, o.low);
    if (o.option == L"NP")
        return !matchesPattern(value, o.low);
    throw RfcFailure::invalidParameter(L"unknown selection option " + o.option);
}

} // namespace

TypeRef selectionRowType()
{
    static const TypeRef type = std::make_shared<const TypeDescription>(
        L"/CORVA/SELECTION", std::vector<FieldSpec>{{L"SELNAME", RfcType::Char, 30},
                                                    {L"KIND", RfcType::Char, 1},
                                                    {L"SIGN", RfcType::Char, 1},
                                                    {L"OPTION", RfcType::Char, 2},
                                                    {L"LOW", RfcType::Char, 72},
                                                    {L"HIGH", RfcType::Char, 72}});
    return type;
}

SelectOptions SelectOptions::fromTable(const Table& selections, const TableDefinition& table)
{
    SelectOptions options;
    for (std::size_t i = 0; i < selections.rowCount(); ++i) {
        const Record& row = selections.row(i);
        const std::wstring field = row.getTrimmed(L"SELNAME");
        if (!table.fieldIndex(field))
            continue;
        options.add(field, {row.getTrimmed(L"SIGN"), row.getTrimmed(L"OPTION"), row.getTrimmed(L"LOW"),
                            row.getTrimmed(L"HIGH")});
    }
    return options;
}

bool SelectOptions::matches(const TableDefinition& table, const std::vector<std::string>& row) const
{
    for (const auto& [field, options] : options_) {
        const std::size_t index = *table.fieldIndex(field);
        const std::wstring value = index < row.size() ? trimmed(utf8ToWide(row[index])) : std::wstring();
        bool anyInclude = false, included = false;
        for (const auto& o : options) {
            if (o.sign != L"I" && o.sign != L"E")
                throw RfcFailure::invalidParameter(L"unknown selection sign " + o.sign);
            const bool hit = optionMatches(o, value, table.fields[index]);
            if (o.sign == L"E" && hit)
                return false;
            if (o.sign == L"I") {
                anyInclude = true;
                included = included || hit;
            }
        }
        if (anyInclude && !included)
            return false;
    }
    return true;
}

bool matchesPattern(std::wstring_view text, std::wstring_view pattern)
{
    // Tokens: L'*' any run, L'+' one character, else a literal (escaped by '#').
    struct Token {
        wchar_t c;
        bool literal;
    };
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'#' && i + 1 < pattern.size())
            tokens.push_back({pattern[++i], true});
        else
            tokens.push_back({pattern[i], pattern[i] != L'*' && pattern[i] != L'+'});
    }
    // Greedy match, backtracking only to the last star: linear in practice.
    std::size_t t = 0, p = 0, starToken = std::wstring_view::npos, starText = 0;
    while (t < text.size()) {
        if (p < tokens.size() && !tokens[p].literal && tokens[p].c == L'*') {
            starToken = p++;
            starText = t;
        } else if (p < tokens.size() && (!tokens[p].literal || tokens[p].c == text[t])) {
            ++p;
            ++t;
        } else if (starToken != std::wstring_view::npos) {
            p = starToken + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && !tokens[p].literal && tokens[p].c == L'*')
        ++p;
    return p == tokens.size();
}

} // namespace zl::platform::sapsim
