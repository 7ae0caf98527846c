#include "sapsim/AbapSource.h"

#include "sapsim/ModuleStores.h"
#include "win/Unicode.h"

#include <cwctype>
#include <set>

namespace zl::platform::sapsim {

namespace {

constexpr std::size_t kMaxIncludeDepth = 16;

std::vector<std::wstring> sourceLines(const SystemImage& image, const std::wstring& program)
{
    static const std::wstring store = sourceStoreTable().name;
    std::vector<std::wstring> lines;
    if (!image.findTableDefinition(store))
        return lines;
    const std::string key = wideToUtf8(program);
    std::string prefix = key;
    prefix.resize(40, ' ');
    image.scanRows(store, prefix, [&](std::string_view, std::string_view fields) {
        const auto values = splitValueViews(fields);
        if (values.front() != key)
            return false;
        lines.push_back(values.size() > 2 ? utf8ToWide(values[2]) : std::wstring());
        return true;
    });
    return lines;
}

// Statements end with a '.' followed by a blank, a comment or the line end; comments ('*' in column one, '"' to the line end)
// and literals ('...', `...`) are respected; a chain colon is dropped.
std::vector<std::vector<std::wstring>> statements(const std::vector<std::wstring>& lines)
{
    std::vector<std::vector<std::wstring>> out;
    std::vector<std::wstring> tokens;
    std::wstring token;
    const auto endToken = [&] {
        if (!token.empty())
            tokens.push_back(std::move(token));
        token.clear();
    };
    for (const auto& line : lines) {
        if (!line.empty() && line.front() == L'*')
            continue;
        wchar_t quote = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const wchar_t c = line[i];
            // A period ends a statement only before a blank, a comment or the line end ("1.5" is one token).
            const bool endsStatement = i + 1 == line.size() || line[i + 1] == L' ' || line[i + 1] == L'\t' ||
                                       line[i + 1] == L'"';
            if (quote) {
                token += c;
                quote = c == quote ? 0 : quote;
            } else if (c == L'\'' || c == L'`') {
                token += c;
                quote = c;
            } else if (c == L'"') {
                break;
            } else if (c == L' ' || c == L'\t' || c == L',' || c == L':') {
                endToken();
            } else if (c == L'.' && endsStatement) {
                endToken();
                if (!tokens.empty())
                    out.push_back(std::move(tokens));
                tokens.clear();
            } else {
                token += c;
            }
        }
        endToken();
    }
    return out;
}

// `lines` is the program's source, read once.
void scan(const SystemImage& image, const std::wstring& program, const std::vector<std::wstring>& lines,
          std::vector<SourceStatement>& out, std::set<std::wstring>& open)
{
    open.insert(program);
    for (const auto& statement : statements(lines)) {
        const std::wstring name = toUpperText(statement[0]);
        const std::wstring parameter = statement.size() > 1 ? toUpperText(statement[1]) : std::wstring();
        out.push_back({name, parameter});
        if (name != L"INCLUDE" || parameter == L"TYPE" || parameter == L"STRUCTURE" || open.contains(parameter) ||
            open.size() >= kMaxIncludeDepth)
            continue;
        if (const auto included = sourceLines(image, parameter); !included.empty()) {
            scan(image, parameter, included, out, open);
            out.push_back({L"END_INCLUDE", L""});
        }
    }
    open.erase(program);
}

} // namespace

std::wstring toUpperText(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::vector<SourceStatement> scanStoredSource(const SystemImage& image, const std::wstring& program)
{
    std::vector<SourceStatement> out;
    std::set<std::wstring> open;
    scan(image, program, sourceLines(image, program), out, open);
    return out;
}

} // namespace zl::platform::sapsim
