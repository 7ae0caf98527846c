/*
 * Turns one exported usage list into records of name and step count. The heading search comes
 * first and yields the separator and the column indexes; the later passes open the file again and
 * pick their cells by that layout, so they have to split lines exactly as the search did. Lines
 * with an unusable name or no steps are dropped, then equal names are merged and the result is
 * sorted. A file without headings gives an empty list, while errors of the reader pass through to
 * the caller.
 */
#include "PhdFile.h"

#include "CliLogger.h"

#include <config/G_Config.h>
#include <util/ILogger.h>
#include <util/SaturatedSum.h>
#include <util/TextConversion.h>
#include <util/WideCsvReader.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

namespace zl::abap::cli {

namespace {

// Given to each reader opened here, so that the search for headings and the later passes cut
// quoted cells alike.
constexpr std::wstring_view kQuote = L"\"";
constexpr std::size_t kMaxNameLength = 250;
// Letters and digits are tested separately in normalizePhdName. A percent sign is not in the list,
// so "%X" is refused.
constexpr std::wstring_view kNameStarts = L"_/<>&()*+,-.:;=?";

// A fixed ASCII set, independent of the locale and usable for char and wchar_t alike. A no-break
// space does not count as blank: a name that begins with one is not trimmed and is then refused
// for its first character.
template <typename Char> bool isBlankSpace(Char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Also used on UTF-8 bytes: the bytes of a non-ASCII letter lie outside a-z and the blanks, so
// they pass through unchanged.
template <typename Char> std::basic_string<Char> trimmedUpper(std::basic_string_view<Char> text)
{
    while (!text.empty() && isBlankSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankSpace(text.back()))
        text.remove_suffix(1);
    std::basic_string<Char> result(text);
    for (auto& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<Char>(c - 'a' + 'A');
    return result;
}

// A column that was not found (-1) and a line too short for the index both give an empty cell,
// which later reads as no name or as 0 steps. The view points into fields and is valid only as
// long as they are unchanged.
std::wstring_view cellAt(const std::vector<std::wstring>& fields, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= fields.size())
        return {};
    return fields[static_cast<std::size_t>(index)];
}

const PhdSettings& configuredSettings() { return config::getG_Config().rfcdata.phd; }

} // namespace

// The cell is converted to UTF-8 because the tokens are kept as narrow strings. An empty token
// equals a blank cell, so configuring one makes the first blank cell count as that heading.
bool matchesFieldToken(std::wstring_view cell, const std::vector<std::string>& tokens)
{
    const std::string utf8 = util::toUtf8(cell);
    const std::string wanted = trimmedUpper(std::string_view(utf8));
    return std::ranges::any_of(tokens,
                               [&](const std::string& token) { return trimmedUpper(std::string_view(token)) == wanted; });
}

std::wstring normalizePhdName(std::wstring_view cell)
{
    std::wstring name = trimmedUpper(cell);
    // Checked after trimming, so blanks around the name do not count towards the 250. The test for
    // empty also protects front() below.
    if (name.empty() || name.size() > kMaxNameLength || name.find(L' ') != std::wstring::npos)
        return {};
    const wchar_t first = name.front();
    const bool startsWell = (first >= L'A' && first <= L'Z') || (first >= L'0' && first <= L'9') ||
                            kNameStarts.find(first) != std::wstring_view::npos;
    return startsWell ? name : std::wstring{};
}

// Dropping everything but digits makes the grouping style irrelevant: "1.234", "1,234" and "1 234"
// all give 1234. It also means that "2.5" gives 25 and "-5" gives 5, so the result is never
// negative.
std::int64_t parsePhdSteps(std::wstring_view cell)
{
    std::string digits;
    for (const wchar_t c : cell)
        if (c >= L'0' && c <= L'9')
            digits.push_back(static_cast<char>(c));
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The heaviest users must not vanish: beyond the range is held at the largest count.
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<std::int64_t>::max();
    // Without digits from_chars reports an invalid argument, which ends here as 0.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return 0;
    return value;
}

PhdFileLayout detectPhdLayout(const std::filesystem::path& path) { return detectPhdLayout(path, configuredSettings()); }

PhdFileLayout detectPhdLayout(const std::filesystem::path& path, const PhdSettings& settings)
{
    // The indexes are set once over all lines and separators.
    PhdFileLayout layout;
    // The order of the configured separators matters: the first one that completes both headings
    // wins. Each gets a new reader and so starts again at the first line.
    for (const auto& separator : settings.separators) {
        // When nothing is found the layout keeps the last separator tried, and inspectPhdFile logs
        // that one.
        layout.separator = util::fromUtf8(separator);
        util::readWideCsv reader(path, layout.separator, std::wstring(kQuote));
        while (reader.nextRecord()) {
            const auto& fields = reader.fields();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const auto index = static_cast<std::int32_t>(i);
                // One cell fills at most one column, and a column once set is never moved. A
                // second cell matching the name tokens can therefore still become the steps or
                // description column if it matches those too.
                if (layout.mnemonicIndex == -1 && matchesFieldToken(fields[i], settings.mnemonicfieldtokens))
                    layout.mnemonicIndex = index;
                else if (layout.stepsIndex == -1 && matchesFieldToken(fields[i], settings.stepsfieldtokens))
                    layout.stepsIndex = index;
                else if (layout.descriptionIndex == -1 &&
                         matchesFieldToken(fields[i], settings.descriptionfieldtokens))
                    layout.descriptionIndex = index;
            }
            // Tested after the whole line, so a description to the right of the steps is still
            // picked up. The description is optional; name and steps are required.
            if (layout.mnemonicIndex >= 0 && layout.stepsIndex >= 0) {
                layout.found = true;
                layout.fieldCount = static_cast<std::int32_t>(fields.size());
                return layout;
            }
        }
    }
    // Some indexes may be set even though found is false, so callers have to test found and not
    // the indexes.
    return layout;
}

PhdFileLayout inspectPhdFile(const std::filesystem::path& path) { return inspectPhdFile(path, configuredSettings()); }

PhdFileLayout inspectPhdFile(const std::filesystem::path& path, const PhdSettings& settings)
{
    const auto log = cliLogger();
    log->info("Inspecting file: {}", path.string());
    PhdFileLayout layout = detectPhdLayout(path, settings);
    if (layout.found) {
        // The heading line is read again but not counted: "Program" would pass as a name, yet "#
        // Steps" has no digits and gives 0.
        util::readWideCsv reader(path, layout.separator, std::wstring(kQuote));
        while (reader.nextRecord()) {
            const auto& fields = reader.fields();
            if (fields.size() > 1 && !normalizePhdName(cellAt(fields, layout.mnemonicIndex)).empty() &&
                parsePhdSteps(cellAt(fields, layout.stepsIndex)) > 0)
                ++layout.recordCount;
        }
    }
    // Logged for a file without headings too, where an index of -1 tells which heading was
    // missing.
    log->info("Separator        : '{}'", util::toUtf8(layout.separator));
    log->info("Field count      : {}", layout.fieldCount);
    log->info("Record count     : {}", layout.recordCount);
    log->info("Mnemonic index   : {}", layout.mnemonicIndex);
    log->info("Steps index      : {}", layout.stepsIndex);
    log->info("Description index: {}", layout.descriptionIndex);
    return layout;
}

std::vector<PhdRecord> cleanPhdFile(const std::filesystem::path& path, const PhdFileLayout& layout)
{
    cliLogger()->info("Cleaning file: {} using '{}'", path.string(), util::toUtf8(layout.separator));
    std::vector<PhdRecord> records;
    util::readWideCsv reader(path, layout.separator, std::wstring(kQuote));
    // An empty line is still a record and does not end the loop; it is skipped below.
    while (const auto line = reader.nextRecord()) {
        const auto& fields = reader.fields();
        if (line->empty() || fields.size() <= 1)
            continue;
        const std::wstring name = normalizePhdName(cellAt(fields, layout.mnemonicIndex));
        const std::int64_t count = parsePhdSteps(cellAt(fields, layout.stepsIndex));
        if (!name.empty() && count != 0)
            records.push_back({util::toUtf8(name), count, {}});
    }
    return records;
}

// The first record of a name is copied whole, and later ones only add their count and, where still
// missing, their type. The map also puts the result in name order.
std::vector<PhdRecord> aggregatePhdRecords(const std::vector<PhdRecord>& records)
{
    std::map<std::string, PhdRecord> byName;
    for (const auto& record : records) {
        auto [it, inserted] = byName.try_emplace(record.name, record);
        if (inserted)
            continue;
        it->second.count = util::addSaturated(it->second.count, record.count);
        if (it->second.type.empty())
            it->second.type = record.type;
    }
    std::vector<PhdRecord> result;
    result.reserve(byName.size());
    for (auto& entry : byName)
        result.push_back(std::move(entry.second));
    return result;
}

std::vector<PhdRecord> importPhdFile(const std::filesystem::path& path) { return importPhdFile(path, configuredSettings()); }

std::vector<PhdRecord> importPhdFile(const std::filesystem::path& path, const PhdSettings& settings)
{
    const auto log = cliLogger();
    log->info("Importing file: {}", path.string());
    const PhdFileLayout layout = inspectPhdFile(path, settings);
    // Not an error for the caller: a file that is no usage list contributes no records, and the
    // log names it.
    if (!layout.found) {
        log->info("File '{}' is empty or is not a valid phd file", path.string());
        return {};
    }
    const auto records = cleanPhdFile(path, layout);
    log->info("Found {} records in file '{}'", records.size(), path.string());
    auto aggregated = aggregatePhdRecords(records);
    log->info("Aggregated to {} records", aggregated.size());
    std::ranges::sort(aggregated, {}, &PhdRecord::name);
    return aggregated;
}

} // namespace zl::abap::cli
