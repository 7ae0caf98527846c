/*
 * Looks for markers anywhere in a full name, without splitting it into parts first. markerValue
 * cuts a value out as a view into the caller's text, hasValue turns down a missing or empty one,
 * and the parser copies what it keeps into strings, so the result outlives the text.
 */
#include "CrossReferenceName.h"

namespace zl::abap {

namespace {

// The value after the first `marker`, up to the next backslash or the end;
// none without the marker.
std::optional<std::string_view> markerValue(std::string_view text, std::string_view marker)
{
    const auto start = text.find(marker);
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(start + marker.size());
    // With no further backslash find gives npos, and substr then takes the whole rest.
    return rest.substr(0, rest.find('\\'));
}

bool hasValue(const std::optional<std::string_view>& value) { return value && !value->empty(); }

// "/NS/ZIF_Y" gives "ZIF_Y"; a name without a complete namespace stays as it is.
std::string_view withoutNamespace(std::string_view name)
{
    if (!name.starts_with('/'))
        return name;
    const auto second = name.find('/', 1);
    // In "/NS/" the second slash is at 3 and 3 + 1 is the size, so nothing would be left after it.
    if (second == std::string_view::npos || second + 1 == name.size())
        return name;
    return name.substr(second + 1);
}

} // namespace

std::optional<CrossReferenceName> parseCrossReferenceName(std::string_view fullName)
{
    if (fullName.empty())
        return std::nullopt;
    const auto type = markerValue(fullName, "\\TY:");
    const auto method = markerValue(fullName, "\\ME:");
    if (hasValue(type) && hasValue(method)) {
        std::string methodName(*method);
        if (const auto interface = markerValue(fullName, "\\IN:")) {
            const std::string_view name = withoutNamespace(*interface);
            if (!name.empty())
                methodName = std::string(name) + "~" + methodName;
        }
        return TypeMethod{std::string(*type), std::move(methodName)};
    }
    // A marker alone takes four characters, so a shorter text cannot hold one.
    if (fullName.size() <= 3)
        return std::nullopt;
    if (const auto function = markerValue(fullName, "\\FU:"); hasValue(function))
        return Function{std::string(*function)};
    if (hasValue(markerValue(fullName, "\\PR:")))
        return Program{};
    if (hasValue(markerValue(fullName, "\\IC:")))
        return Include{};
    return std::nullopt;
}

} // namespace zl::abap
