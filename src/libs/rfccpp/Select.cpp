#include "rfccpp/Select.h"

#include "rfccpp/R3LibExceptions.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <cwctype>
#include <fmt/xchar.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zl::abap::rfccpp {

namespace {

// Like _wcsicmp: both sides folded to lower case.
int compareIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto ca = std::towlower(static_cast<wint_t>(a[i]));
        const auto cb = std::towlower(static_cast<wint_t>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

const wchar_t* sqlOperator(OPTYPE optype)
{
    switch (optype) {
    case EQ: return L"=";
    case NE: return L"<>";
    case LT: return L"<";
    case LE: return L"<=";
    case GT: return L">";
    case GE: return L">=";
    case CP: return L"LIKE";
    case BT: return L"BETWEEN";
    case DO: return L"DO";
    }
    return L"";
}

bool isExclude(const Select& s) { return s.m_IncludeExclude == L"E"; }

} // namespace

OPTYPE getOptype(const _bstr_t& option)
{
    static const std::unordered_map<std::wstring, OPTYPE> optypes{
        {L"EQ", EQ}, {L"NE", NE}, {L"LT", LT}, {L"LE", LE}, {L"GT", GT},
        {L"GE", GE}, {L"BT", BT}, {L"CP", CP}, {L"DO", DO},
    };
    const auto it = optypes.find(std::wstring(option.view()));
    if (it == optypes.end())
        throw R3LibException(L"No OPTYPE for: " + std::wstring(option.view()));
    return it->second;
}

Select::Select(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
               const _bstr_t& sign, const _bstr_t& kind)
    : m_Type(field), m_Option(option), m_Low(low), m_High(high), m_IncludeExclude(sign), m_Kind(kind),
      m_Optype(getOptype(option))
{
    if (!(sign == L"I") && !(sign == L"E"))
        throw R3LibException(fmt::format(L"IE field must contain 'I' or 'E'.  Found: {}", sign.view()));
}

bool less_select(const Select* a, const Select* b)
{
    if (a->m_Type.length() == 0 || b->m_Type.length() == 0)
        throw R3LibException(L"R3LibException: less_select. empty m_Type");
    if (a->m_IncludeExclude.length() == 0 || b->m_IncludeExclude.length() == 0)
        throw R3LibException(L"R3LibException: less_select. empty m_IncludeExclude");
    const int byName = compareIgnoringCase(a->m_Type.view(), b->m_Type.view());
    if (byName != 0)
        return byName < 0;
    return compareIgnoringCase(a->m_IncludeExclude.view(), b->m_IncludeExclude.view()) > 0;
}

SelectList::SelectList(SelectList&& other) noexcept
    : selects_(std::move(other.selects_)), owns_(other.owns_)
{
    other.selects_.clear();
}

SelectList& SelectList::operator=(SelectList&& other) noexcept
{
    if (this != &other) {
        clear();
        selects_ = std::move(other.selects_);
        owns_ = other.owns_;
        other.selects_.clear();
    }
    return *this;
}

SelectList::~SelectList() { clear(); }

void SelectList::clear()
{
    if (owns_)
        for (const Select* s : selects_)
            delete s;
    selects_.clear();
}

void SelectList::addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& value)
{
    if (field.length() == 0 || value.length() == 0)
        return;
    add(std::make_unique<Select>(field, option, value, _bstr_t(L""), _bstr_t(L"I"), _bstr_t(L"")));
}

void SelectList::add(std::unique_ptr<Select> select)
{
    if (!owns_)
        throw std::logic_error("a selection view cannot take criteria over");
    selects_.push_back(select.get());
    select.release();
}

SelectList SelectList::sortedView() const
{
    SelectList view{ViewTag{}};
    view.selects_ = selects_;
    std::sort(view.selects_.begin(), view.selects_.end(), less_select);
    return view;
}

_bstr_t SelectList::toSqlWhere() const
{
    if (selects_.empty())
        return _bstr_t(L"");
    if (selects_.size() == 1) {
        const Select& only = *selects_.front();
        if (only.m_Optype == EQ && only.m_IncludeExclude == L"I")
            return util::toBstr(fmt::format(L" WHERE (\"{}\" = {})", only.m_Type.view(),
                                            toSqlLiteral(only.m_Low, false).view()));
    }

    std::wstring text;
    forEachWherePiece(
        sortedView(), [](const Select&) { return true; },
        [](const Select& s) { return selectCondition(s, sqlOperator(s.m_Optype)); },
        [&](std::wstring piece) { text += piece; });
    return util::toBstr(L" WHERE " + text + L" ");
}

std::wstring selectCondition(const Select& s, std::wstring_view op)
{
    const bool pattern = s.m_Optype == CP;
    std::wstring text = L"( ";
    text += s.m_Type.view();
    if (s.m_Optype == BT) {
        text += L" BETWEEN ";
        text += toSqlLiteral(s.m_Low, false).view();
        text += L" AND ";
        text += toSqlLiteral(s.m_High, false).view();
    } else {
        text += L' ';
        text += op;
        text += L' ';
        text += toSqlLiteral(s.m_Low, pattern).view();
    }
    text += L" )";
    if (isExclude(s))
        return L"( NOT " + text + L" ) ";
    return text;
}

void forEachWherePiece(const SelectList& sorted, const std::function<bool(const Select&)>& keep,
                       const std::function<std::wstring(const Select&)>& condition,
                       const std::function<void(std::wstring piece)>& emit)
{
    const Select* previous = nullptr; // the last criterion written in the current group
    bool written = false;
    for (const Select* s : sorted) {
        if (previous && previous->m_Type.view() != s->m_Type.view()) {
            emit(L" )");
            previous = nullptr;
        }
        if (!keep(*s))
            continue;
        if (!previous) {
            if (written)
                emit(L" AND  ");
            emit(L"( " + condition(*s));
        } else if (!isExclude(*s)) {
            emit(L" OR " + condition(*s));
        } else if (isExclude(*previous)) {
            emit(L" AND " + condition(*s));
        } else {
            emit(L" ) AND ( " + condition(*s));
        }
        previous = s;
        written = true;
    }
    if (previous)
        emit(L" )");
}

_bstr_t toSqlLiteral(const _bstr_t& value, bool isPattern)
{
    if (value.length() == 0)
        return _bstr_t(L"''");
    _bstr_t text = util::replaceCharWithText(value, L'\'', L"''");
    if (isPattern) {
        text = util::replaceCharWithText(text, L'_', L"#_");
        text = util::replaceChar(text, L'*', L'%');
        text = util::replaceChar(text, L'+', L'_');
    }
    std::wstring literal = L"'" + std::wstring(text.view()) + L"'";
    if (isPattern && text.view().find(L'#') != std::wstring_view::npos)
        literal += L" ESCAPE '#'";
    return util::toBstr(literal);
}

namespace {

bool isTokenDelimiter(wchar_t c)
{
    return std::iswspace(static_cast<wint_t>(c)) || c == L'\'' || c == L'(' || c == L')' || c == L',';
}

// The next token of an object key from `pos` on, which moves past it.
std::wstring_view nextKeyToken(std::wstring_view text, std::size_t& pos)
{
    while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos])))
        ++pos;
    if (pos == text.size())
        return {};
    const std::size_t start = pos;
    if (isTokenDelimiter(text[pos])) {
        ++pos;
    } else {
        while (pos < text.size() && !isTokenDelimiter(text[pos]))
            ++pos;
    }
    return text.substr(start, pos - start);
}

std::size_t keyWidth(std::wstring_view selectionName)
{
    static const std::unordered_map<std::wstring_view, std::size_t> widths{
        {L"DYNP", 40}, {L"GUIS", 40}, {L"VARX", 40}, {L"INDX", 30}, {L"ISFS", 30},
        {L"ISMP", 30}, {L"RSDS", 30}, {L"METH", 30}, {L"AQQU", 12},
    };
    const auto it = widths.find(selectionName);
    return it == widths.end() ? 0 : it->second;
}

// Screen numbers are four digits: the leading digits of a short token, zero-padded.
std::wstring screenNumber(std::wstring_view token)
{
    int number = 0;
    for (wchar_t c : token) {
        if (c < L'0' || c > L'9')
            break;
        number = number * 10 + (c - L'0');
    }
    return fmt::format(L"{:04d}", number);
}

} // namespace

void formatSelectionValue(_bstr_t& value, const _bstr_t& selectionName)
{
    const std::size_t width = keyWidth(selectionName.view());
    if (width == 0)
        return;
    const std::wstring_view text = value.view();
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c == L' '; }))
        return; // null, empty or blank
    std::size_t pos = 0;
    const std::wstring_view first = nextKeyToken(text, pos);
    std::wstring second{nextKeyToken(text, pos)};
    if (selectionName == L"DYNP" && second.size() <= 3)
        second = screenNumber(second);
    std::wstring key{first};
    if (key.size() < width)
        key.append(width - key.size(), L' ');
    key += second;
    value = util::toBstr(key);
}

} // namespace zl::abap::rfccpp
