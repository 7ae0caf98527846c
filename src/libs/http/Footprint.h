#pragma once
// The footprints document: which ABAP procedures ran under which entry point in
// which time span of a test execution. The processor writes it to Footprints.json,
// the sender reads it back, stamps it and posts it. Written and read with the
// JSON library's to_json/from_json convention; objects keep their keys sorted.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::http::footprint {

// The format this agent writes.
inline constexpr std::string_view currentFormatVersion = "6.0";

struct Interval {
    // Seconds since the epoch on the backend's clock; end is never before start.
    std::int64_t start = 0;
    std::int64_t end = 0;
    // The entry point's name and object type ("TCOD", "PROG", "RFC", "IWSV");
    // written as null when absent.
    std::optional<std::string> context;
    std::optional<std::string> contextType;
    // Indexes into Footprint::methods, ascending, without repeats.
    std::vector<int> methods;

    bool operator==(const Interval&) const = default;
};

struct Execution {
    std::string executionId;
    std::vector<Interval> hits;

    bool operator==(const Execution&) const = default;
};

struct Footprint {
    std::string agentId;
    std::string labId;
    std::int64_t timedFootprintsCollectionIntervalSeconds = 0;
    std::string formatVersion;
    // Procedure ids; the index of an id is its number in Interval::methods.
    std::vector<std::string> methods;
    std::vector<std::string> branches;
    std::vector<Execution> executions;
    std::vector<std::string> lines;

    bool operator==(const Footprint&) const = default;
};

void to_json(nlohmann::json& j, const Interval& interval);
void to_json(nlohmann::json& j, const Execution& execution);
void to_json(nlohmann::json& j, const Footprint& footprint);

// Every key must be there (the library's out_of_range 403 otherwise; type_error
// 304 when a value read by key is not an object). Integer fields take any JSON
// number, a fraction cut off; an interval's method numbers also take booleans;
// anything else is type_error 302. A floating-point number whose whole part does
// not fit its field is out_of_range 406. Keys not listed are ignored.
void from_json(const nlohmann::json& j, Interval& interval);
void from_json(const nlohmann::json& j, Execution& execution);
void from_json(const nlohmann::json& j, Footprint& footprint);

// The request body: compact, non-ASCII text as UTF-8.
std::string toJsonText(const Footprint& footprint);

// The Footprints.json file content: indented by 4 spaces, then one line feed.
std::string toFileText(const Footprint& footprint);

// Parses a whole JSON text (the library's parse_error when it is not one; empty
// text included) and reads the document from it (errors as from_json).
Footprint footprintFromText(std::string_view text);

} // namespace zl::abap::http::footprint
