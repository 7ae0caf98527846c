/*
 * Pins the JSON form of the footprints document in both directions. One sample exists as a struct,
 * as compact text and as indented text, and writing and reading are compared against these. The
 * table-driven test changes one place of the compact text per case, reads the result and expects
 * either a matching struct or a library error. A change to the sample or the format therefore has
 * to be made in all three forms together.
 */
#include "http/Footprint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

using namespace zl::abap::http::footprint;
using Json = nlohmann::json;

namespace {

// The two hits cover both shapes of an interval: 60 seconds under a named entry point, and one
// without context whose start equals its end. The indexes {0, 2} stand for FUNC|ZFG|Z_RUN and
// PROG|ZREPORT. labId, branches and lines stay empty, so the expected texts also show that empty
// fields are written.
Footprint sampleFootprint()
{
    Footprint footprint;
    footprint.agentId = "ZL.ABAP";
    footprint.timedFootprintsCollectionIntervalSeconds = 125;
    footprint.formatVersion = std::string(currentFormatVersion);
    footprint.methods = {"FUNC|ZFG|Z_RUN", "METH|ZCL_ORDER|CREATE", "PROG|ZREPORT"};
    footprint.executions = {{"0f8fad5b-d9cb-469f-a165-70867728950e",
                             {{1709247500, 1709247560, "VA01", "TCOD", {0, 2}},
                              {1709247560, 1709247560, std::nullopt, std::nullopt, {1}}}}};
    return footprint;
}

// The adjacent literals join without line breaks. The comparison is exact, so keys must stand in
// sorted order at every level, with no spaces between tokens.
const std::string sampleCompact =
    R"({"branches":[],"executions":[{"executionId":"0f8fad5b-d9cb-469f-a165-70867728950e","hits":[)"
    R"({"context":"VA01","contextType":"TCOD","end":1709247560,"methods":[0,2],"start":1709247500},)"
    R"({"context":null,"contextType":null,"end":1709247560,"methods":[1],"start":1709247560}]}],)"
    R"("formatVersion":"6.0","lines":[],)"
    R"("meta":{"agentId":"ZL.ABAP","intervals":{"timedFootprintsCollectionIntervalSeconds":125},"labId":""},)"
    R"("methods":["FUNC|ZFG|Z_RUN","METH|ZCL_ORDER|CREATE","PROG|ZREPORT"]})";

// In a raw literal the indentation is part of the value, and the line break before the closing
// delimiter is the line feed that toFileText appends.
const std::string sampleFile = R"({
    "branches": [],
    "executions": [
        {
            "executionId": "0f8fad5b-d9cb-469f-a165-70867728950e",
            "hits": [
                {
                    "context": "VA01",
                    "contextType": "TCOD",
                    "end": 1709247560,
                    "methods": [
                        0,
                        2
                    ],
                    "start": 1709247500
                },
                {
                    "context": null,
                    "contextType": null,
                    "end": 1709247560,
                    "methods": [
                        1
                    ],
                    "start": 1709247560
                }
            ]
        }
    ],
    "formatVersion": "6.0",
    "lines": [],
    "meta": {
        "agentId": "ZL.ABAP",
        "intervals": {
            "timedFootprintsCollectionIntervalSeconds": 125
        },
        "labId": ""
    },
    "methods": [
        "FUNC|ZFG|Z_RUN",
        "METH|ZCL_ORDER|CREATE",
        "PROG|ZREPORT"
    ]
}
)";

} // namespace

TEST(Footprint, WrittenAsBodyAndAsFile)
{
    EXPECT_EQ(toJsonText(sampleFootprint()), sampleCompact);
    EXPECT_EQ(toFileText(sampleFootprint()), sampleFile);
}

TEST(Footprint, ReadsBackWhatItWrites)
{
    EXPECT_EQ(footprintFromText(sampleFile), sampleFootprint());
    EXPECT_EQ(footprintFromText(sampleCompact), sampleFootprint());

    // Gives the identifying fields new values, one with a non-ASCII letter, to show that such text
    // survives writing and reading.
    Footprint stamped = sampleFootprint();
    stamped.agentId = "agent-1";
    stamped.labId = "Prüfstand";
    stamped.executions[0].executionId = "exec-7";
    EXPECT_EQ(footprintFromText(toJsonText(stamped)), stamped);
}

TEST(Footprint, DocumentWithoutProcedures)
{
    Footprint empty;
    empty.agentId = "ZL.ABAP";
    empty.formatVersion = "6.0";
    // One execution without hits. Empty vectors must come out as [] and not as null, because
    // reading refuses null where an array is expected.
    empty.executions = {{"exec", {}}};
    EXPECT_EQ(toJsonText(empty),
              R"({"branches":[],"executions":[{"executionId":"exec","hits":[]}],"formatVersion":"6.0","lines":[],)"
              R"("meta":{"agentId":"ZL.ABAP","intervals":{"timedFootprintsCollectionIntervalSeconds":0},"labId":""},)"
              R"("methods":[]})");
    EXPECT_EQ(footprintFromText(toFileText(empty)), empty);
}

namespace {

// A change to the sample document and what reading it gives: either the changed
// field's value or the JSON library's error (its id and the end of its text).
struct ReadCase {
    const char* name;
    const char* pointer;
    // Json(nullptr) is a filled optional that holds a JSON null, so it writes null into the
    // document. For context the two differ: null reads as absent, a removed key is error 403.
    std::optional<Json> value;  // empty: the key is removed
    std::variant<Footprint, std::pair<int, std::string>> expected;
};

// Applies change to the first hit of a fresh sample, so a case names just the field in which the
// expected result differs.
Footprint withFirstHit(auto change)
{
    Footprint footprint = sampleFootprint();
    change(footprint.executions[0].hits[0]);
    return footprint;
}

std::pair<int, std::string> error(int id, std::string text) { return {id, std::move(text)}; }

} // namespace

TEST(Footprint, ReadRules)
{
    // 12.9 giving 12 and -7.9 giving -7 show that fractions are cut toward zero. 4294967296 is
    // 2^32, above the int maximum of 2147483647. 18446744073709551615 is 2^64 - 1, which the
    // parser can hold as an unsigned number but std::int64_t cannot. Written with .0, a number is
    // parsed as floating point and keeps that form in the message.
    const ReadCase cases[] = {
        {"fraction cut off", "/executions/0/hits/0/start", Json(12.9), withFirstHit([](Interval& i) { i.start = 12; })},
        {"negative fraction", "/executions/0/hits/0/end", Json(-7.9), withFirstHit([](Interval& i) { i.end = -7; })},
        {"unsigned", "/executions/0/hits/0/end", Json(42u), withFirstHit([](Interval& i) { i.end = 42; })},
        {"method numbers take booleans and floats", "/executions/0/hits/0/methods", Json::parse("[true,false,2.7]"),
         withFirstHit([](Interval& i) { i.methods = {1, 0, 2}; })},
        {"null context is absent", "/executions/0/hits/0/context", Json(nullptr),
         withFirstHit([](Interval& i) { i.context.reset(); })},
        {"unknown keys ignored", "/meta/extra", Json("x"), sampleFootprint()},
        {"start refuses a boolean", "/executions/0/hits/0/start", Json(true),
         error(302, "type must be number, but is boolean")},
        {"interval seconds refuse a boolean", "/meta/intervals/timedFootprintsCollectionIntervalSeconds", Json(false),
         error(302, "type must be number, but is boolean")},
        {"method number as text", "/executions/0/hits/0/methods/0", Json("0"),
         error(302, "type must be number, but is string")},
        {"start beyond 64 bits", "/executions/0/hits/0/start", Json(1e300),
         error(406, "number overflow: 1e+300 does not fit an integer field")},
        {"method number beyond 32 bits", "/executions/0/hits/0/methods/0", Json(4294967296.0),
         error(406, "number overflow: 4294967296.0 does not fit an integer field")},
        {"whole method number beyond 32 bits", "/executions/0/hits/0/methods/0", Json(4294967296),
         error(406, "number overflow: 4294967296 does not fit an integer field")},
        {"whole start beyond 64 bits", "/executions/0/hits/0/start", Json(18446744073709551615u),
         error(406, "number overflow: 18446744073709551615 does not fit an integer field")},
        {"missing lines", "/lines", std::nullopt, error(403, "key 'lines' not found")},
        {"missing context", "/executions/0/hits/0/context", std::nullopt, error(403, "key 'context' not found")},
        {"missing labId", "/meta/labId", std::nullopt, error(403, "key 'labId' not found")},
        {"executions as object", "/executions", Json::object(), error(302, "type must be array, but is object")},
        {"hits as text", "/executions/0/hits", Json("x"), error(302, "type must be array, but is string")},
        {"methods of a hit as object", "/executions/0/hits/0/methods", Json::object(),
         error(302, "type must be array, but is object")},
        {"methods with a number", "/methods/1", Json(1), error(302, "type must be string, but is number")},
        {"branches as null", "/branches", Json(nullptr), error(302, "type must be array, but is null")},
        {"context as number", "/executions/0/hits/0/contextType", Json(5),
         error(302, "type must be string, but is number")},
        {"meta as array", "/meta", Json::array(), error(304, "cannot use at() with array")},
        {"intervals as text", "/meta/intervals", Json("5"), error(304, "cannot use at() with string")},
        {"hit as array", "/executions/0/hits/0", Json::array(), error(304, "cannot use at() with array")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each case, so that one case's change does not carry over into the next.
        Json document = Json::parse(sampleCompact);
        const Json::json_pointer pointer(c.pointer);
        // Assigning through a pointer creates a missing last key, which the /meta/extra case
        // relies on. Removal needs the parent object, since erase takes a key; for /lines the
        // parent is the document itself.
        if (c.value)
            document[pointer] = *c.value;
        else
            document.at(pointer.parent_pointer()).erase(pointer.back());
        // Going back to text lets the parser choose each number's type again, as it does for a
        // document read from a file.
        const std::string text = document.dump();
        // A case that expects a struct must leave the loop body here, because std::get below would
        // throw on it.
        if (const auto* expected = std::get_if<Footprint>(&c.expected)) {
            EXPECT_EQ(footprintFromText(text), *expected);
            continue;
        }
        const auto& [id, message] = std::get<std::pair<int, std::string>>(c.expected);
        try {
            (void)footprintFromText(text);
            // Reached only when reading succeeded although an error was expected. The failure is
            // recorded and the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const Json::exception& e) {
            EXPECT_EQ(e.id, id);
            const std::string what = e.what();
            // The library puts the exception's name and id in front of its message, so only the
            // end is compared. The full text is printed on a mismatch.
            EXPECT_TRUE(what.ends_with(message)) << what;
        }
    }
}

TEST(Footprint, ReadErrorsOfTheWholeText)
{
    // The first two texts fail in the parser. The last two are valid JSON and fail at the first
    // lookup, that of "meta": an array has no keys, which is a type_error, and the empty object
    // lacks the key, which is out_of_range.
    EXPECT_THROW(footprintFromText(""), Json::parse_error);
    EXPECT_THROW(footprintFromText(R"({"meta":)"), Json::parse_error);
    EXPECT_THROW(footprintFromText("[]"), Json::type_error);
    EXPECT_THROW(footprintFromText("{}"), Json::out_of_range);
}

TEST(Footprint, InvalidUtf8IsRefusedWhenWritten)
{
    Footprint footprint = sampleFootprint();
    // The byte 0xC0 cannot occur in valid UTF-8. The struct and the JSON value accept it; the
    // exception comes when the text is produced.
    footprint.methods.push_back("PROG|\xC0");
    EXPECT_THROW(toFileText(footprint), Json::type_error);
}
