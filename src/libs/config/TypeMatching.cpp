/*
 * Decides whether an object falls under a configured query. matchesTypeQuery compares the
 * normalised types first, then matches the name. The functions keep no state, and the matcher
 * works in a loop without recursion.
 */
#include "TypeMatching.h"

#include <cstddef>

namespace zl::abap::config {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool bytesMatch(char patternByte, char nameByte)
{
    return patternByte == '?' || asciiLower(patternByte) == asciiLower(nameByte);
}

} // namespace

// Only the last "*" is ever retried. For "AXBXC" against "*X*C", the second star first takes
// nothing, then grows over "B" and "X" until "C" fits.
bool wildcardMatch(std::string_view name, std::string_view pattern)
{
    std::size_t i = 0; // pattern
    std::size_t j = 0; // name
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (j < name.size()) {
        if (i < pattern.size() && pattern[i] == '*') {
            // The star starts out empty; mark is where its run ends.
            star = i++;
            mark = j;
        } else if (i < pattern.size() && bytesMatch(pattern[i], name[j])) {
            ++i;
            ++j;
        } else if (star == std::string_view::npos) {
            return false;
        } else {
            // Let the last "*" swallow one more byte and retry from there.
            j = ++mark;
            i = star + 1;
        }
    }
    // The name is used up, so only stars may remain in the pattern.
    while (i < pattern.size() && pattern[i] == '*')
        ++i;
    return i == pattern.size();
}

std::string normalizeObjectType(std::string_view type)
{
    if (type == "C" || type == "FUNC")
        return "RFC";
    if (type == "O")
        return "ODAT";
    if (type == "S")
        return "PROG";
    if (type == "T")
        return "TCOD";
    // Single letters without an alias all become the same empty type.
    if (type.size() == 1)
        return {};
    return std::string(type);
}

bool matchesTypeQuery(std::string_view objectType, std::string_view objectName, const TypeQuery& query)
{
    if (query.type == "ALL")
        return wildcardMatch(objectName, query.query);
    return normalizeObjectType(query.type) == normalizeObjectType(objectType) &&
           wildcardMatch(objectName, query.query);
}

} // namespace zl::abap::config
