/*
 * Converts the footprints document between its structs and JSON text. Both directions nest the
 * same way: a Footprint hands its executions to the Execution conversion, which hands its hits to
 * the Interval conversion, and the library finds each overload by argument type. Reading parses
 * the whole text before it fills a field, so a syntax error surfaces ahead of a missing key or a
 * wrong type.
 */
#include "http/Footprint.h"

#include "http/JsonText.h"

#include <nlohmann/json.hpp>

namespace zl::abap::http::footprint {

namespace {

// Callers fetch j with at(), so a missing key fails there and only an explicit null becomes
// nullopt. Any other value that is not a string is type_error 302.
std::optional<std::string> readOptionalText(const nlohmann::json& j)
{
    if (j.is_null())
        return std::nullopt;
    return j.get<std::string>();
}

nlohmann::json optionalText(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

void to_json(nlohmann::json& j, const Interval& interval)
{
    // The library makes an object of a list only if every element is a pair starting with a
    // string. Its objects sort their keys, so the order here does not affect the text.
    j = {{"context", optionalText(interval.context)},
         {"contextType", optionalText(interval.contextType)},
         {"end", interval.end},
         {"methods", interval.methods},
         {"start", interval.start}};
}

void to_json(nlohmann::json& j, const Execution& execution)
{
    j = {{"executionId", execution.executionId}, {"hits", execution.hits}};
}

void to_json(nlohmann::json& j, const Footprint& footprint)
{
    // The doubled braces after "intervals" matter: with one pair fewer, name and number would
    // become a two-element array instead of a nested object.
    j = {{"branches", footprint.branches},
         {"executions", footprint.executions},
         {"formatVersion", footprint.formatVersion},
         {"lines", footprint.lines},
         {"meta",
          {{"agentId", footprint.agentId},
           {"intervals",
            {{"timedFootprintsCollectionIntervalSeconds", footprint.timedFootprintsCollectionIntervalSeconds}}},
           {"labId", footprint.labId}}},
         {"methods", footprint.methods}};
}

void from_json(const nlohmann::json& j, Interval& interval)
{
    interval.start = readInteger<std::int64_t>(j.at("start"));
    interval.end = readInteger<std::int64_t>(j.at("end"));
    interval.context = readOptionalText(j.at("context"));
    interval.contextType = readOptionalText(j.at("contextType"));
    const auto& methods = j.at("methods");
    // The numbers are converted one by one so that readInteger can refuse 4294967296 instead of
    // cutting it down to an int. The array check must then be made by hand, as the loop would also
    // walk over an object's values.
    if (!methods.is_array())
        throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(methods.type_name()),
                                                 &methods);
    // The loop only appends, so methods already held by the caller's interval have to go first.
    interval.methods.clear();
    interval.methods.reserve(methods.size());
    for (const auto& method : methods)
        interval.methods.push_back(readInteger<int>(method));
}

void from_json(const nlohmann::json& j, Execution& execution)
{
    execution.executionId = j.at("executionId").get<std::string>();
    execution.hits = j.at("hits").get<std::vector<Interval>>();
}

void from_json(const nlohmann::json& j, Footprint& footprint)
{
    const auto& meta = j.at("meta");
    footprint.agentId = meta.at("agentId").get<std::string>();
    footprint.labId = meta.at("labId").get<std::string>();
    footprint.timedFootprintsCollectionIntervalSeconds =
        readInteger<std::int64_t>(meta.at("intervals").at("timedFootprintsCollectionIntervalSeconds"));
    footprint.formatVersion = j.at("formatVersion").get<std::string>();
    footprint.methods = j.at("methods").get<std::vector<std::string>>();
    footprint.branches = j.at("branches").get<std::vector<std::string>>();
    footprint.executions = j.at("executions").get<std::vector<Execution>>();
    footprint.lines = j.at("lines").get<std::vector<std::string>>();
}

std::string toJsonText(const Footprint& footprint) { return compactText(footprint); }

// dump throws type_error when a string is not valid UTF-8, so no partial text is returned.
std::string toFileText(const Footprint& footprint) { return nlohmann::json(footprint).dump(4) + '\n'; }

Footprint footprintFromText(std::string_view text) { return nlohmann::json::parse(text).get<Footprint>(); }

} // namespace zl::abap::http::footprint
