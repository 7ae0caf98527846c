/*
 * Turns the lines of a WHERE condition into a tree and tests table rows against it. parse splits
 * the lines into tokens, and Parser checks them against the table definition and builds the nodes,
 * with literals already converted to sort keys so that this work isn't repeated for each row.
 * matches walks the tree for one row, while bounds derives per-field limits that each matching row
 * must meet. Those limits may let other rows through, so they narrow a search but don't replace
 * matches. Errors in the text end in WhereSyntaxError while parsing.
 */
#include "sapsim/WhereClause.h"

#include "sapsim/SelectOptions.h"
#include "sapsim/SortKey.h"
#include "win/Unicode.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <cwctype>

namespace zl::platform::sapsim {

namespace {

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

// Deeper nesting is refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// The kind keeps quoted text apart from syntax: the literal 'AND' has the same text as the keyword
// but is never taken for it.
struct Token {
    enum Kind { Word, Literal, Symbol, End } kind;
    std::wstring text; // words in upper case, literals unquoted
};

[[noreturn]] void fail(const std::wstring& message) { throw WhereSyntaxError(wideToUtf8(message)); }

// The slash allows names with a namespace; minus and point let -1.5 be a single word. It also
// means that A-B is one word, not three tokens.
bool isWordChar(wchar_t c) { return std::iswalnum(c) || c == L'_' || c == L'/' || c == L'-' || c == L'.'; }

// Appends to `out`, so a clause can continue on the next line, but a word or literal ends with its
// line.
void tokenizeLine(std::wstring_view line, std::vector<Token>& out)
{
    std::size_t i = 0;
    while (i < line.size()) {
        const wchar_t c = line[i];
        if (c == L' ' || c == L'\t') {
            ++i;
        } else if (c == L'\'') {
            std::wstring text;
            // Two quotes in a row stand for one quote inside the literal: 'O''Neil' gives O'Neil,
            // and '' by itself gives an empty text.
            for (++i;; ++i) {
                if (i >= line.size())
                    fail(L"literal not closed in its line");
                if (line[i] == L'\'') {
                    if (i + 1 < line.size() && line[i + 1] == L'\'') {
                        text.push_back(L'\'');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text.push_back(line[i]);
            }
            out.push_back({Token::Literal, std::move(text)});
        } else if (c == L'(' || c == L')') {
            out.push_back({Token::Symbol, std::wstring(1, c)});
            ++i;
        } else if (c == L'<' || c == L'>' || c == L'=') {
            std::wstring op(1, c);
            // Takes the longer operator where there is one, so <= doesn't become < and =. The pair
            // == is also read as one symbol, which operatorOf doesn't know, so the parser reports
            // it.
            if (i + 1 < line.size() && (line[i + 1] == L'=' || (c == L'<' && line[i + 1] == L'>')))
                op.push_back(line[++i]);
            out.push_back({Token::Symbol, op});
            ++i;
        } else if (isWordChar(c)) {
            std::wstring word;
            // Upper case makes keywords and field names independent of how they are typed;
            // literals keep their case.
            while (i < line.size() && isWordChar(line[i]))
                word.push_back(static_cast<wchar_t>(std::towupper(line[i++])));
            out.push_back({Token::Word, std::move(word)});
        } else {
            fail(L"unexpected character '" + std::wstring(1, c) + L"'");
        }
    }
}

std::optional<Op> operatorOf(const Token& t)
{
    static const std::pair<const wchar_t*, Op> kOperators[] = {
        {L"EQ", Op::Eq}, {L"=", Op::Eq},  {L"NE", Op::Ne}, {L"<>", Op::Ne}, {L"LT", Op::Lt}, {L"<", Op::Lt},
        {L"LE", Op::Le}, {L"<=", Op::Le}, {L"GT", Op::Gt}, {L">", Op::Gt},  {L"GE", Op::Ge}, {L">=", Op::Ge}};
    // Without this test a literal such as '=' would pass as an operator.
    if (t.kind != Token::Word && t.kind != Token::Symbol)
        return std::nullopt;
    for (const auto& [text, op] : kOperators)
        if (t.text == text)
            return op;
    return std::nullopt;
}

// Accepts -12.5 but not .5 or a lone minus. The points aren't counted, so 1.2.3 passes here; for a
// numeric field, operand then asks decimalSortKey.
bool isNumberWord(const std::wstring& word)
{
    const std::wstring_view digits = word.starts_with(L'-') ? std::wstring_view(word).substr(1) : std::wstring_view(word);
    return !digits.empty() && std::iswdigit(digits.front()) &&
           std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return std::iswdigit(c) || c == L'.'; });
}

// A LIKE pattern as a CP pattern for matchesPattern: % any run, _ one character.
std::wstring likeToCp(const std::wstring& like, std::optional<wchar_t> escape)
{
    std::wstring cp;
    for (std::size_t i = 0; i < like.size(); ++i) {
        wchar_t c = like[i];
        bool literal = false;
        // Handled before the wildcards, so an escaped % or _ stands for itself, as does a doubled
        // escape character. With escape '!', A!_% becomes A_*.
        if (escape && c == *escape) {
            if (++i >= like.size())
                fail(L"LIKE pattern ends with its escape character");
            c = like[i];
            literal = true;
        }
        if (!literal && c == L'%')
            cp.push_back(L'*');
        else if (!literal && c == L'_')
            cp.push_back(L'+');
        else {
            // These three have a meaning in a CP pattern but none in LIKE, so # is put before
            // them: 5*% becomes 5#**.
            if (c == L'*' || c == L'+' || c == L'#')
                cp.push_back(L'#');
            cp.push_back(c);
        }
    }
    return cp;
}

std::wstring trimTrailingBlanks(std::wstring text)
{
    // When nothing but blanks is found, npos + 1 wraps to 0 and the whole text is erased.
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

} // namespace

// One struct serves all kinds. And, Or and Not use `children`; Compare uses `op` and `low`,
// Between `low` and `high`, Like `pattern`, each with the index of its field.
struct WhereClause::Node {
    enum Kind { And, Or, Not, Compare, Between, Like } kind;
    std::vector<std::unique_ptr<Node>> children;
    // Conditions
    std::size_t index = 0;
    DictField field;
    Op op = Op::Eq;
    std::string low, high; // sort keys
    std::wstring pattern;  // LIKE, as a CP pattern
    // Or: the equality tests on one field that stand among its operands (an IN
    // list), by field index; a row's key is made once and looked up. Keys are
    // kept without trailing blanks, which compareSortKeys ignores.
    struct EqualKeys {
        DictField field;
        std::unordered_set<std::string> keys;
    };
    std::map<std::size_t, EqualKeys> equalKeys;

    static std::string withoutTrailingBlanks(std::string_view key)
    {
        return std::string(key.substr(0, key.find_last_not_of(' ') + 1));
    }

    // Moves the equality tests of fields tested more than once into equalKeys.
    void gatherEqualities()
    {
        // Counting comes first so that a single test stays an ordinary child. In F = 'A' OR F =
        // 'B' OR G = 'C', the tests on F move into one key set and G's remains in `children`.
        // Negated tests are Not nodes and aren't counted.
        std::map<std::size_t, int> tests;
        for (const auto& c : children)
            if (c->kind == Compare && c->op == Op::Eq)
                ++tests[c->index];
        std::vector<std::unique_ptr<Node>> rest;
        for (auto& c : children) {
            if (c->kind == Compare && c->op == Op::Eq && tests[c->index] > 1) {
                EqualKeys& group = equalKeys[c->index];
                group.field = c->field;
                group.keys.insert(withoutTrailingBlanks(c->low));
            } else {
                rest.push_back(std::move(c));
            }
        }
        // This may leave no children at all; the Or is then decided by equalKeys alone.
        children = std::move(rest);
    }

    bool matches(const std::vector<std::string_view>& values) const
    {
        switch (kind) {
        case And:
            return std::all_of(children.begin(), children.end(), [&](const auto& c) { return c->matches(values); });
        case Or:
            return std::any_of(children.begin(), children.end(), [&](const auto& c) { return c->matches(values); }) ||
                   std::any_of(equalKeys.begin(), equalKeys.end(), [&](const auto& group) {
                       // A row with fewer values than the field's index counts as having an empty
                       // value there, as it does for the single conditions below.
                       const std::string_view text = group.first < values.size() ? values[group.first]
                                                                                 : std::string_view();
                       // The set compares whole strings, so the row's key must be trimmed just as
                       // the stored keys were, or 'A' and 'A ' would differ here but be equal in a
                       // Compare node.
                       return group.second.keys.contains(withoutTrailingBlanks(sortKeyOf(group.second.field, text)));
                   });
        case Not: return !children.front()->matches(values);
        default: break;
        }
        const std::string_view text = index < values.size() ? values[index] : std::string_view();
        // LIKE looks at the text itself, not at its sort key. Blanks at the end of the value are
        // dropped; the pattern keeps its own.
        if (kind == Like)
            return matchesPattern(trimTrailingBlanks(utf8ToWide(text)), pattern);
        const std::string key = sortKeyOf(field, text);
        if (kind == Between)
            return compareSortKeys(key, low) >= 0 && compareSortKeys(key, high) <= 0;
        const int c = compareSortKeys(key, low);
        switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Le: return c <= 0;
        case Op::Gt: return c > 0;
        case Op::Ge: return c >= 0;
        }
        return false;
    }

    // Narrows the limits in `out` with what this node demands of a row. Since all operands of an
    // And must hold, each may contribute: F >= 'B' AND F > 'C' AND F < 'E' gives lower C and upper
    // E. The strict operators give the same limits as the inclusive ones, so a row with F = 'C'
    // lies within the bounds and is left to matches.
    void collectBounds(std::map<std::size_t, FieldBounds>& out) const
    {
        if (kind == And) {
            for (const auto& c : children)
                c->collectBounds(out);
            return;
        }
        // Or, Not and Like give no limits: one operand of an Or needn't hold, and the limits below
        // a Not would be the wrong way round.
        if (kind != Compare && kind != Between)
            return;
        // The entry is made before the operator is looked at, so a field tested just with <>
        // appears in the map without limits.
        FieldBounds& b = out[index];
        const auto raiseLower = [&](const std::string& key) {
            if (!b.lower || compareSortKeys(key, *b.lower) > 0)
                b.lower = key;
        };
        const auto dropUpper = [&](const std::string& key) {
            if (!b.upper || compareSortKeys(key, *b.upper) < 0)
                b.upper = key;
        };
        if (kind == Between) {
            raiseLower(low);
            dropUpper(high);
            return;
        }
        switch (op) {
        case Op::Eq:
            // The first equality is kept. For F = 'A' AND F = 'B', `equal` is A while the lower
            // limit becomes B and the upper stays A, a range that no value meets.
            if (!b.equal)
                b.equal = low;
            raiseLower(low);
            dropUpper(low);
            break;
        case Op::Gt:
        case Op::Ge: raiseLower(low); break;
        case Op::Lt:
        case Op::Le: dropUpper(low); break;
        case Op::Ne: break;
        }
    }
};

namespace {

// Recursive descent with one method per level: orExpression calls andExpression, which calls
// notExpression, which calls condition or, at a parenthesis, orExpression again. The deeper level
// binds tighter, so A OR B AND C is read as A OR (B AND C).
class Parser {
public:
    Parser(std::vector<Token> tokens, const TableDefinition& table) : tokens_(std::move(tokens)), table_(table) {}

    std::unique_ptr<WhereClause::Node> parseAll()
    {
        auto root = orExpression(0);
        // A complete expression must use up the tokens; a surplus closing parenthesis, for
        // instance, is reported here.
        if (peek().kind != Token::End)
            fail(L"unexpected '" + peek().text + L"'");
        return root;
    }

private:
    using NodePtr = std::unique_ptr<WhereClause::Node>;

    const Token& peek() const { return tokens_[position_]; }
    // Never moves past the last token, so peek always has one to return. This relies on the End
    // token that parse appends.
    Token next() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }
    bool acceptWord(const wchar_t* word)
    {
        if (peek().kind == Token::Word && peek().text == word) {
            ++position_;
            return true;
        }
        return false;
    }
    void expectSymbol(const wchar_t* symbol)
    {
        if (peek().kind != Token::Symbol || peek().text != symbol)
            fail(std::wstring(L"'") + symbol + L"' expected");
        ++position_;
    }

    // Collects operands joined by the same keyword as children of one flat node; a lone operand is
    // returned without a wrapper. The caller has already parsed `first`. Being flat matters for
    // Or, as gatherEqualities then sees the whole list at once.
    NodePtr combine(WhereClause::Node::Kind kind, NodePtr first, int depth, NodePtr (Parser::*operand)(int),
                    const wchar_t* keyword)
    {
        if (peek().kind != Token::Word || peek().text != keyword)
            return first;
        auto node = std::make_unique<WhereClause::Node>();
        node->kind = kind;
        node->children.push_back(std::move(first));
        while (acceptWord(keyword))
            node->children.push_back((this->*operand)(depth));
        if (kind == WhereClause::Node::Or)
            node->gatherEqualities();
        return node;
    }

    NodePtr orExpression(int depth)
    {
        // Depth grows with parentheses and NOTs, not with the number of operands, which combine
        // handles in a loop. 200 nested parentheses pass and the next one is refused.
        if (depth > kMaxDepth)
            fail(L"nested too deeply");
        return combine(WhereClause::Node::Or, andExpression(depth), depth, &Parser::andExpression, L"OR");
    }

    NodePtr andExpression(int depth)
    {
        return combine(WhereClause::Node::And, notExpression(depth), depth, &Parser::notExpression, L"AND");
    }

    NodePtr notExpression(int depth)
    {
        if (acceptWord(L"NOT")) {
            // A chain of NOTs calls this method directly without going through orExpression, so it
            // needs its own check.
            if (depth > kMaxDepth)
                fail(L"nested too deeply");
            auto node = std::make_unique<WhereClause::Node>();
            node->kind = WhereClause::Node::Not;
            // The operand is a notExpression, so NOT A AND B means (NOT A) AND B.
            node->children.push_back(notExpression(depth + 1));
            return node;
        }
        if (peek().kind == Token::Symbol && peek().text == L"(") {
            ++position_;
            auto inner = orExpression(depth + 1);
            expectSymbol(L")");
            return inner;
        }
        return condition();
    }

    // A literal as the sort key of the field it is compared with.
    std::string operand(const DictField& field)
    {
        const Token t = next();
        std::wstring text;
        // Quotes may be left out for a number but not for other text, which would look like a
        // field name.
        if (t.kind == Token::Literal)
            text = t.text;
        else if (t.kind == Token::Word && isNumberWord(t.text))
            text = t.text;
        else
            fail(L"literal expected after " + field.name);
        const std::string utf8 = wideToUtf8(text);
        // A numeric field refuses text that is no number while parsing, before a key is made from
        // it.
        if (isNumericInttype(field.inttype) && !decimalSortKey(utf8))
            fail(L"'" + text + L"' is no number for field " + field.name);
        return sortKeyOf(field, utf8);
    }

    NodePtr condition()
    {
        const Token name = next();
        if (name.kind != Token::Word || isNumberWord(name.text))
            fail(name.kind == Token::End ? std::wstring(L"condition expected") : L"field name expected at '" + name.text + L"'");
        const auto index = table_.fieldIndex(name.text);
        if (!index)
            fail(L"unknown field " + name.text);
        auto node = std::make_unique<WhereClause::Node>();
        node->index = *index;
        node->field = table_.fields[*index];
        // This is the NOT after the field name, allowed before BETWEEN and LIKE. With it the
        // operator lookup below is skipped, so F NOT = 'A' ends in the error branch.
        const bool negated = acceptWord(L"NOT");
        if (acceptWord(L"BETWEEN")) {
            node->kind = WhereClause::Node::Between;
            node->low = operand(node->field);
            // This AND belongs to BETWEEN and is consumed here, before combine could take it for
            // the start of another condition.
            if (!acceptWord(L"AND"))
                fail(L"AND expected in BETWEEN");
            node->high = operand(node->field);
        } else if (acceptWord(L"LIKE")) {
            node->kind = WhereClause::Node::Like;
            const Token pattern = next();
            if (pattern.kind != Token::Literal)
                fail(L"pattern literal expected after LIKE");
            std::optional<wchar_t> escape;
            if (acceptWord(L"ESCAPE")) {
                const Token e = next();
                if (e.kind != Token::Literal || e.text.size() != 1)
                    fail(L"ESCAPE needs a literal of one character");
                escape = e.text[0];
            }
            node->pattern = likeToCp(pattern.text, escape);
        } else if (const auto op = negated ? std::nullopt : operatorOf(peek())) {
            ++position_;
            node->kind = WhereClause::Node::Compare;
            node->op = *op;
            node->low = operand(node->field);
        } else {
            fail(L"operator expected after " + name.text);
        }
        if (!negated)
            return node;
        // F NOT LIKE 'A%' gives the same tree as NOT F LIKE 'A%', so matching needs no negated
        // kinds.
        auto outer = std::make_unique<WhereClause::Node>();
        outer->kind = WhereClause::Node::Not;
        outer->children.push_back(std::move(node));
        return outer;
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
    // Only a reference, so the table must outlive the parser; nodes copy the field they need and
    // don't depend on it later.
    const TableDefinition& table_;
};

} // namespace

// These members are defined here because destroying the unique_ptr needs the complete Node, which
// is defined above in this file.
WhereClause::WhereClause(std::unique_ptr<Node> root) : root_(std::move(root)) {}
WhereClause::WhereClause(WhereClause&&) noexcept = default;
WhereClause& WhereClause::operator=(WhereClause&&) noexcept = default;
WhereClause::~WhereClause() = default;

WhereClause WhereClause::parse(const std::vector<std::wstring>& lines, const TableDefinition& table)
{
    std::vector<Token> tokens;
    for (const auto& line : lines)
        tokenizeLine(line, tokens);
    // Tested before End is appended: no lines, or blank ones, give a clause without a root, which
    // matches every row and has no bounds.
    if (tokens.empty())
        return WhereClause(nullptr);
    tokens.push_back({Token::End, L"end of the clause"});
    return WhereClause(Parser(std::move(tokens), table).parseAll());
}

bool WhereClause::matches(const std::vector<std::string_view>& values) const
{
    return !root_ || root_->matches(values);
}

std::map<std::size_t, FieldBounds> WhereClause::bounds() const
{
    std::map<std::size_t, FieldBounds> out;
    if (root_)
        root_->collectBounds(out);
    return out;
}

} // namespace zl::platform::sapsim
